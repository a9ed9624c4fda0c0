// Checks, on 32-bit Windows, the assumption on which the vectorised frame
// pass rests for its exactness there: that the C library's pow, which the
// plain pass uses, is within 2e-15 of the exact power for the bases and
// exponents the curves give it. The reference is the x87's long double power.
#include <cmath>
#include <cstdio>
#include <random>

#include "conversion/transfer_curves.h"
#include "plugin/fp_environment.h"

int main() {
  constexpr double kAssumed = 2e-15;
  const tovrangel::plugin::FilterFpEnvironment environment;  // as in ProcessFrame
  std::mt19937_64 random(17);
  int failures = 0;
  const struct {
    const char* curve;
    double exponent, low, high;
  } cases[] = {
      {"BT.709 decoding", tovrangel::kVideoExponentReciprocal, 0.164, 20.3},
      {"sRGB encoding", tovrangel::kSrgbExponentReciprocal, tovrangel::kSrgbLinearBreakpoint, 810.0},
  };
  for (const auto& c : cases) {
    std::uniform_real_distribution<double> log_base(std::log(c.low), std::log(c.high));
    double worst = 0;
    for (int i = 0; i < 100000; ++i) {
      volatile double base = i == 0 ? c.low : i == 1 ? c.high : std::exp(log_base(random));
      const double power = std::pow(base, c.exponent);
      const long double exact = std::pow(static_cast<long double>(base), static_cast<long double>(c.exponent));
      const double error = static_cast<double>(std::fabs((power - exact) / exact));
      worst = error > worst ? error : worst;
    }
    const bool ok = worst < kAssumed;
    std::printf("%s: %s pow's largest relative error %.3g over 100000 bases (assumed under %g)\n",
                ok ? "ok" : "FAILED", c.curve, worst, kAssumed);
    failures += !ok;
  }
  return failures == 0 ? 0 : 1;
}

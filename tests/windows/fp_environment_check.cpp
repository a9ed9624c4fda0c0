// Checks, on 32-bit Windows, that a FilterFpEnvironment gives the filter's
// arithmetic the environment it needs whatever the host left, and gives the
// host its environment back exactly, flags included.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "conversion/transfer_curves.h"
#include "platform/x86_control_words.h"
#include "plugin/fp_environment.h"

namespace {

namespace x86 = tovrangel::x86;

struct FpState {
  uint16_t control;
  uint16_t status;
  uint32_t mxcsr;
};

FpState Read() {
  FpState s{};
  __asm__ volatile("fnstcw %0\n\tfnstsw %1\n\tstmxcsr %2" : "=m"(s.control), "=m"(s.status), "=m"(s.mxcsr));
  return s;
}

void SetControl(uint16_t control, uint32_t mxcsr) {
  __asm__ volatile("fnclex\n\tfldcw %0\n\tldmxcsr %1" : : "m"(control), "m"(mxcsr) : "memory");
}

// Bases spread over what the two curves feed pow.
std::vector<double> Powers() {
  std::vector<double> results;
  for (int i = 1; i <= 20000; ++i) {
    const double x = i * 0.00111 + 1.0 / (i + 3);
    volatile double base = x;  // keep the calls at run time
    results.push_back(std::pow(base, tovrangel::kVideoExponentReciprocal));
    results.push_back(std::pow(base, tovrangel::kSrgbExponentReciprocal));
  }
  return results;
}

int failures = 0;
void Expect(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  failures += !ok;
}

}  // namespace

int main() {
  // What the filter computes in the environment it asks for.
  SetControl(tovrangel::plugin::kFilterX87Control, tovrangel::plugin::kFilterMxcsr);
  const std::vector<double> reference = Powers();

  // A host at 53-bit precision, rounding toward zero on both units.
  constexpr uint16_t kHostControl = x86::X87Control(x86::X87Precision::k53, x86::Rounding::kTowardZero);
  constexpr uint32_t kHostMxcsr = x86::Mxcsr(x86::Rounding::kTowardZero);
  SetControl(kHostControl, kHostMxcsr);
  const std::vector<double> unguarded = Powers();
  std::size_t differ = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) differ += unguarded[i] != reference[i];
  std::printf("without the guard, %zu of %zu pow results differ under the host's environment\n", differ,
              reference.size());

  SetControl(kHostControl, kHostMxcsr);
  const FpState host_before = Read();
  std::vector<double> guarded;
  {
    const tovrangel::plugin::FilterFpEnvironment environment;
    guarded = Powers();
  }
  const FpState host_after = Read();
  Expect(guarded == reference, "under the guard, pow gives the results of the filter's own environment");
  Expect(host_after.control == host_before.control && host_after.mxcsr == host_before.mxcsr &&
             host_after.status == host_before.status,
         "the host's control words and flags are back as they were");

  // A host with pending flags and with exceptions unmasked: nothing the pass
  // raises may trap, in the pass or after it.
  constexpr uint32_t kMasked = x86::kAllExceptions & ~(x86::kInvalid | x86::kDivideByZero | x86::kOverflow);
  SetControl(x86::X87Control(x86::X87Precision::k64, x86::Rounding::kNearest, kMasked),
             x86::Mxcsr(x86::Rounding::kNearest, kMasked));
  volatile double one = 1.0, three = 3.0;
  volatile double inexact = one / three;  // sets the precision flag in MXCSR
  (void)inexact;
  const FpState flagged = Read();
  {
    const tovrangel::plugin::FilterFpEnvironment environment;
    volatile double minus_one = -1.0;
    volatile double nan = std::sqrt(minus_one);  // invalid, masked inside the guard
    (void)nan;
  }
  const FpState after_unmasked = Read();
  Expect(after_unmasked.control == flagged.control && after_unmasked.mxcsr == flagged.mxcsr &&
             after_unmasked.status == flagged.status,
         "unmasked host: no trap, and its flags are exactly as they were");
  SetControl(x86::kX87Initial, x86::kMxcsrInitial);

  std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks FAILED");
  return failures == 0 ? 0 : 1;
}

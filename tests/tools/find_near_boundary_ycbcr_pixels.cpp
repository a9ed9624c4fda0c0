// Searches for Y'CbCr pixels whose values on the Y'CbCr route, before rounding,
// lie very near a rounding boundary k + 0.5 of the output's codes: there a
// last-bit difference of a power function decides the code, so these are the
// pixels that test a vectorised pass's guard.
//
//   find_near_boundary_ycbcr_pixels DISTANCE PIXELS [SEED [THREADS]]
//       tries PIXELS random pixels, each with a conversion drawn from every matrix,
//       input coding and output coding below, half with whole chroma codes and
//       half with fractional ones, overshooting the codes' range by 5% each
//       way; prints each pixel with a value within
//       DISTANCE of a boundary as a C++ initialiser line
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "conversion/transfer_curves.h"
#include "conversion/samples/ycbcr_pass.h"

namespace {

using namespace tovrangel;

struct Named {
  const char* name;
  LumaWeights weights;
};

constexpr Named kMatrices[] = {{"kBt709Weights", kBt709Weights},
                               {"kBt601Weights", kBt601Weights},
                               {"kBt2020Weights", kBt2020Weights},
                               {"kSmpte240mWeights", kSmpte240mWeights},
                               {"kFccWeights", kFccWeights}};

struct Coding {
  bool limited;
  int bits;
  YcbcrCoding Get() const { return limited ? LimitedRange(bits) : FullRange(bits); }
};

constexpr Coding kInputs[] = {{true, 8}, {true, 10}, {true, 12}, {true, 16}, {false, 8}, {false, 10}, {false, 16}};
constexpr Coding kOutputs[] = {{true, 16}, {true, 10}};

// Distance to the nearest boundary where a code or the clipping changes.
double Distance(double v, double max) {
  if (!(v > -1.0 && v < max + 1.0)) return 1.0;
  return std::abs(v - (std::floor(v) + 0.5));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: find_near_boundary_ycbcr_pixels DISTANCE PIXELS [SEED [THREADS]]\n");
    return 2;
  }
  const double distance = std::atof(argv[1]);
  const long long pixels = std::atoll(argv[2]);
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1;
  const unsigned threads = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : std::thread::hardware_concurrency();
  const double b = DecodeBreakpoint();
  std::mutex print;
  std::vector<std::jthread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::mt19937_64 random(seed * 1000003ULL + t);
      std::uniform_int_distribution<int> matrix(0, std::size(kMatrices) - 1), input(0, std::size(kInputs) - 1),
          output(0, std::size(kOutputs) - 1);
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      for (long long i = t; i < pixels; i += threads) {
        const Named& m = kMatrices[matrix(random)];
        const Coding& in = kInputs[input(random)];
        const Coding& out = kOutputs[output(random)];
        const YcbcrConversion conversion{MakeYcbcrMatrix(m.weights), in.Get(), out.Get()};
        const double max = conversion.in.max_code;
        const auto y = static_cast<uint16_t>(unit(random) * (max + 1));
        const bool whole = i % 2;
        auto chroma = [&] {
          const double c = (unit(random) * 1.1 - 0.05) * max - conversion.in.chroma_offset;
          return static_cast<float>(whole ? std::round(c) : c);
        };
        const float cb = chroma(), cr = chroma();
        const YcbcrOf<double> v = YcbcrConversionValues(conversion, y, cb, cr, b);
        const double omax = conversion.out.max_code;
        const double nearest = std::min({Distance(v.y, omax), Distance(v.cb, omax), Distance(v.cr, omax)});
        if (nearest < distance) {
          std::lock_guard lock(print);
          std::printf("    {%s, %s(%d), %s(%d), %u, %#.9gf, %#.9gf, %.3g},\n", m.name,
                      in.limited ? "LimitedRange" : "FullRange", in.bits, out.limited ? "LimitedRange" : "FullRange",
                      out.bits, y, cb, cr, nearest);
          std::fflush(stdout);
        }
      }
    });
  }
}

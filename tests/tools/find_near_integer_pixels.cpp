// Searches for pixels whose converted values, before truncation, lie very near
// a non-zero integer: there a last-bit difference of a power function decides
// the stored value, so these are the pixels that test a frame pass's guard.
//
//   find_near_integer_pixels DISTANCE PIXELS [SEED]
//       tries PIXELS random pixels, half over the whole 16-bit range and half
//       in the nominal range, on every core; prints each pixel with a value
//       within DISTANCE of a non-zero integer as a C++ initialiser line
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "conversion/convert_frame.h"
#include "conversion/transfer_curves.h"

namespace {

using tovrangel::YcPixel;

double Distance(double v) {
  const double nearest = std::nearbyint(v);
  return nearest == 0 ? 1.0 : std::abs(v - nearest);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: find_near_integer_pixels DISTANCE PIXELS [SEED]\n");
    return 2;
  }
  const double distance = std::atof(argv[1]);
  const long long pixels = std::atoll(argv[2]);
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1;
  const double b = tovrangel::DecodeBreakpoint();
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::mutex print;
  std::vector<std::jthread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::mt19937_64 random(seed * 1000003ULL + t);
      std::uniform_int_distribution<int> any(-32768, 32767), luma(0, 4095), chroma(-2048, 2047);
      for (long long i = t; i < pixels; i += threads) {
        const bool nominal = i % 2;
        const YcPixel p{static_cast<int16_t>(nominal ? luma(random) : any(random)),
                        static_cast<int16_t>(nominal ? chroma(random) : any(random)),
                        static_cast<int16_t>(nominal ? chroma(random) : any(random))};
        const tovrangel::YcValues v = tovrangel::ConvertPixelValues(p, b);
        const double nearest = std::min({Distance(v.y), Distance(v.cb), Distance(v.cr)});
        if (nearest < distance) {
          std::lock_guard lock(print);
          std::printf("    {{%d, %d, %d}, %.3g},\n", p.y, p.cb, p.cr, nearest);
          std::fflush(stdout);
        }
      }
    });
  }
}

/*
 * Times the module's ProcessFrame once per conversion path on one synthetic 1920x1080 frame and
 * reports medians. TimePaths builds the frame once. In each round it forces every path in turn and
 * runs it on a fresh copy of the frame, so every call starts from the same pixels. Each time is
 * also divided by path 0's time from the same round. ForcePath is reset to null at the end, and
 * Bench prints the medians as a table.
 */
#include "host/benchmark.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/module_call.h"
#include "host/module_paths.h"

namespace tovrangel::host {
namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

// Smooth gradients with moderate chroma, like graded footage: the content of
// the native benchmarks' natural frame, so that the figures compare.
std::vector<int16_t> NaturalFrame() {
  std::vector<int16_t> frame;
  frame.reserve(std::size_t{kWidth} * kHeight * kValuesPerPixel);
  for (int32_t row = 0; row < kHeight; ++row) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const double u = static_cast<double>(x) / kWidth;
      const double v = static_cast<double>(row) / kHeight;
      // Luma ramps from 300 to nearly 3700, with a ripple of ±150, so the values stay well inside
      // int16.
      frame.push_back(static_cast<int16_t>(300 + 3400 * (0.6 * u + 0.4 * v) + 150 * std::sin(9 * u + 4 * v)));
      // The chroma channels swing by at most ±500 and ±450 around zero.
      frame.push_back(static_cast<int16_t>(500 * std::sin(3.1 * u + 1.3) * std::cos(2.3 * v)));
      frame.push_back(static_cast<int16_t>(450 * std::cos(2.2 * u - 1.7 * v + 0.4)));
    }
  }
  return frame;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // This takes the element at size/2. For 3 rounds that is the second of three sorted values; for
  // an even count it is the upper of the two middle values.
  return values[values.size() / 2];
}

}  // namespace

std::vector<PathTime> TimePaths(const Module& module, int rounds) {
  const std::vector<int16_t> source = NaturalFrame();
  const std::vector<ConvertPath> paths = ModulePaths();
  std::vector<std::vector<double>> seconds(paths.size()), ratios(paths.size());
  std::vector<int16_t> frame;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t p = 0; p < paths.size(); ++p) {
      ForcePath(&paths[p]);
      // The frame is copied again before each call because ProcessFrame writes into the buffer it
      // is given.
      frame = source;
      const auto start = std::chrono::steady_clock::now();
      // The pitch equals the width, so the frame has no padding between rows.
      CallProcess(module, kInitialFpState, {frame.data(), kWidth, kHeight, kWidth});
      seconds[p].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      // Path 0 serves as the plain reference, so its own ratio is always 1. If plain takes 20 ms
      // and a path takes 5 ms in the same round, the ratio is 0.25.
      ratios[p].push_back(seconds[p].back() / seconds[0].back());
    }
  }
  ForcePath(nullptr);
  std::vector<PathTime> times;
  for (std::size_t p = 0; p < paths.size(); ++p) times.push_back({paths[p], Median(seconds[p]), Median(ratios[p])});
  return times;
}

int Bench(const Module& module, int rounds) {
  const std::vector<PathTime> times = TimePaths(module, rounds);
  std::printf("ProcessFrame, 1920x1080, one thread, medians of %d frames\n", rounds);
  std::printf("%-8s %10s %10s %9s\n", "path", "ms/frame", "ns/pixel", "x plain");
  for (const PathTime& t : times) {
    // The per-pixel figure divides by 2,073,600 pixels, so 10 ms per frame gives about 4.8 ns per
    // pixel.
    std::printf("%-8s %10.1f %10.1f %9.3f\n", ConvertPathName(t.path), t.seconds * 1e3,
                t.seconds * 1e9 / (double(kWidth) * kHeight), t.vs_plain);
  }
  return 0;
}

}  // namespace tovrangel::host

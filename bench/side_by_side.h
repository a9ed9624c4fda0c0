// Variants of one piece of work timed side by side on one thread: each
// iteration runs every variant once, back to back, so that all see the same
// state of this noisy machine; the figures are medians of per-iteration times
// and of ratios to the first variant in the same iteration.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tovrangel::bench {

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Variant {
  std::string name;
  std::function<void()> run;
  double fallback = -1;  // fraction of pixels, for the vectorised paths
  std::vector<double> seconds = {};  // one an iteration
  std::vector<double> ratios = {};   // against the first variant, same iteration
};

// `prepare` runs before each variant, untimed. Sets a counter of nanoseconds
// a pixel for each variant.
inline void TimeSideBySide(benchmark::State& state, std::vector<Variant>& variants, const std::function<void()>& prepare,
                           int64_t pixels) {
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    std::vector<double> seconds;
    for (Variant& v : variants) {
      prepare();
      const auto start = Clock::now();
      v.run();
      benchmark::ClobberMemory();
      seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    for (std::size_t i = 0; i < variants.size(); ++i) {
      variants[i].seconds.push_back(seconds[i]);
      variants[i].ratios.push_back(seconds[i] / seconds[0]);
    }
    state.SetIterationTime(seconds.back());
  }
  for (const Variant& v : variants) {
    state.counters[v.name + " ns/px"] = Median(v.seconds) * 1e9 / static_cast<double>(pixels);
  }
}

inline void PrintSideBySideHeader(const std::string& machine, const char* work, int iterations) {
  std::printf("\n%s; one thread, %s, medians of %d iterations\n", machine.c_str(), work, iterations);
  std::printf("%-8s %-10s %9s %9s %10s\n", "content", "path", "ns/pixel", "x plain", "fallback");
}

inline void PrintSideBySide(const char* content, const std::vector<Variant>& variants, int64_t pixels) {
  for (const Variant& v : variants) {
    if (v.seconds.empty()) continue;
    char fallback[32] = "";
    if (v.fallback >= 0) std::snprintf(fallback, sizeof fallback, "%.1e", v.fallback);
    std::printf("%-8s %-10s %9.1f %9.3f %10s\n", content, v.name.c_str(),
                Median(v.seconds) * 1e9 / static_cast<double>(pixels), Median(v.ratios), fallback);
  }
}

}  // namespace tovrangel::bench

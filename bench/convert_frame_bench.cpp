// ConvertFrame on a 1920x1080 frame on one thread, on every path this machine
// runs, beside the floor of the plain path: the same C library pow calls that
// the frame needs, with their arguments computed up front. Each iteration
// times every variant back to back, so that all see the same state of this
// noisy machine; the figures are medians of per-iteration times and ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/frames.h"
#include "bench/machine.h"
#include "conversion/convert_frame.h"
#include "conversion/fast_paths.h"
#include "conversion/transfer_curves.h"

namespace tovrangel::bench {
namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

struct PowCall {
  double base;
  double exponent;
};

// Every power evaluation that the plain path makes for `frame`, in order.
std::vector<PowCall> PowCallsOf(const std::vector<YcPixel>& frame) {
  const double b = DecodeBreakpoint();
  std::vector<PowCall> calls;
  for (const YcPixel& p : frame) {
    const Rgb video = YcToRgb(p);
    for (double v : {video.r, video.g, video.b}) {
      if (v <= -b) {
        calls.push_back({(kVideoOffset - v) * kVideoGainReciprocal, kVideoExponentReciprocal});
      } else if (v >= b) {
        calls.push_back({(v + kVideoOffset) * kVideoGainReciprocal, kVideoExponentReciprocal});
      }
    }
    for (double v : {video.r, video.g, video.b}) {
      const double l = VideoToLinear(v, b);
      if (std::abs(l) > kSrgbLinearBreakpoint) {
        calls.push_back({std::abs(l), kSrgbExponentReciprocal});
      }
    }
  }
  return calls;
}

// Pixels of `frame` that a vectorised path hands to ConvertPixel.
double FallbackFraction(ConvertPath path, std::vector<YcPixel> frame) {
  int64_t fallbacks = 0;
  const double b = DecodeBreakpoint();
  for (int32_t row = 0; row < kHeight; ++row) {
    fallbacks += FastPassFor(path)->run(frame.data() + std::size_t{kWidth} * row, kWidth, b);
  }
  return static_cast<double>(fallbacks) / kPixels;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Variant {
  std::string name;
  std::vector<double> seconds;  // one an iteration
  std::vector<double> ratios;   // against the plain path, same iteration
  double fallback = -1;         // fraction, for the vectorised paths
};

struct Content {
  const char* name;
  std::vector<YcPixel> frame;
  std::vector<PowCall> calls;
  std::vector<Variant> variants;
};

void AllVariants(benchmark::State& state, Content* content, std::vector<ConvertPath> paths) {
  using Clock = std::chrono::steady_clock;
  content->variants.clear();
  content->variants.push_back({"plain", {}, {}});
  content->variants.push_back({"pow floor", {}, {}});
  for (ConvertPath path : paths) {
    content->variants.push_back({ConvertPathName(path), {}, {}, FallbackFraction(path, content->frame)});
  }
  std::vector<YcPixel> frame;
  std::vector<double> powers(content->calls.size());
  for (auto _ : state) {
    std::vector<double> seconds;
    auto time = [&](auto&& work) {
      frame = content->frame;
      const auto start = Clock::now();
      work();
      benchmark::DoNotOptimize(frame.data());
      benchmark::ClobberMemory();
      seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    };
    time([&] { ConvertFrame(frame.data(), kWidth, kHeight, kWidth, ConvertPath::kPlain); });
    time([&] {
      for (std::size_t i = 0; i < content->calls.size(); ++i) {
        powers[i] = std::pow(content->calls[i].base, content->calls[i].exponent);
      }
      benchmark::DoNotOptimize(powers.data());
    });
    for (ConvertPath path : paths) {
      time([&] { ConvertFrame(frame.data(), kWidth, kHeight, kWidth, path); });
    }
    for (std::size_t v = 0; v < seconds.size(); ++v) {
      content->variants[v].seconds.push_back(seconds[v]);
      content->variants[v].ratios.push_back(seconds[v] / seconds[0]);
    }
    state.SetIterationTime(seconds.back());
  }
  for (const Variant& v : content->variants) {
    state.counters[v.name + " ns/px"] = Median(v.seconds) * 1e9 / kPixels;
  }
}

}  // namespace
}  // namespace tovrangel::bench

int main(int argc, char** argv) {
  using namespace tovrangel;
  using namespace tovrangel::bench;
  std::vector<ConvertPath> paths;
  for (ConvertPath path : {ConvertPath::kSse2, ConvertPath::kAvx2, ConvertPath::kAvx512}) {
    if (RunnablePath(path) == path && FastPassFor(path) != nullptr) paths.push_back(path);
  }
  Content contents[] = {
      {"natural", NaturalFrame(kWidth, kHeight), {}, {}},
      {"random", RandomFrame(kWidth, kHeight), {}, {}},
  };
  for (Content& c : contents) {
    c.calls = PowCallsOf(c.frame);
    benchmark::RegisterBenchmark((std::string("ConvertFrame1080p/") + c.name).c_str(), AllVariants, &c, paths)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(11);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  std::printf("\n%s; one thread, 1920x1080, medians of 11 iterations\n", MachineDescription().c_str());
  std::printf("%-8s %-10s %9s %9s %10s\n", "content", "path", "ns/pixel", "x plain", "fallback");
  for (const Content& c : contents) {
    for (const Variant& v : c.variants) {
      if (v.seconds.empty()) continue;
      char fallback[32] = "";
      if (v.fallback >= 0) std::snprintf(fallback, sizeof fallback, "%.1e", v.fallback);
      std::printf("%-8s %-10s %9.1f %9.3f %10s\n", c.name, v.name.c_str(), Median(v.seconds) * 1e9 / kPixels,
                  Median(v.ratios), fallback);
    }
  }
  benchmark::Shutdown();
  return 0;
}

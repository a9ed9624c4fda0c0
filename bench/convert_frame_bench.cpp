// ConvertFrame on a 1920x1080 frame against its floor: the same power function
// calls that the frame needs, with their arguments computed up front. The
// ratio of the two, measured in one run, is what the conversion adds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/frames.h"
#include "bench/ratio_reporter.h"
#include "conversion/convert_frame.h"
#include "conversion/transfer_curves.h"

namespace tovrangel::bench {
namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

struct PowCall {
  double base;
  double exponent;
};

// Every power evaluation that converting `frame` makes, in order.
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

void ConvertFrameBench(benchmark::State& state, const std::vector<YcPixel>& source) {
  std::vector<YcPixel> frame = source;
  for (auto _ : state) {
    state.PauseTiming();
    frame = source;
    state.ResumeTiming();
    ConvertFrame(frame.data(), kWidth, kHeight, kWidth);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.size()));
}

void PowFloorBench(benchmark::State& state, const std::vector<PowCall>& calls) {
  std::vector<double> results(calls.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      results[i] = std::pow(calls[i].base, calls[i].exponent);
    }
    benchmark::DoNotOptimize(results.data());
    benchmark::ClobberMemory();
  }
  state.counters["pow_calls"] = static_cast<double>(calls.size());
}

}  // namespace
}  // namespace tovrangel::bench

int main(int argc, char** argv) {
  using namespace tovrangel::bench;
  const auto natural = NaturalFrame(kWidth, kHeight);
  const auto random = RandomFrame(kWidth, kHeight);
  const auto natural_calls = PowCallsOf(natural);
  const auto random_calls = PowCallsOf(random);

  // Five repetitions each, compared by their medians: this machine is noisy.
  for (auto* bench : {
           benchmark::RegisterBenchmark("ConvertFrame/natural", ConvertFrameBench, natural),
           benchmark::RegisterBenchmark("PowFloor/natural", PowFloorBench, natural_calls),
           benchmark::RegisterBenchmark("ConvertFrame/random", ConvertFrameBench, random),
           benchmark::RegisterBenchmark("PowFloor/random", PowFloorBench, random_calls),
       }) {
    bench->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
  }

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* content : {"natural", "random"}) {
    const double frame = reporter.Seconds(std::string("ConvertFrame/") + content + "/");
    const double floor = reporter.Seconds(std::string("PowFloor/") + content + "/");
    if (frame > 0 && floor > 0) {
      std::printf("ConvertFrame / pow floor, %s content: %.3f (%.1f ms against %.1f ms)\n", content, frame / floor,
                  frame * 1e3, floor * 1e3);
    }
  }
  benchmark::Shutdown();
  return 0;
}

// ConvertFrame on a 1920x1080 frame against its floor: the same power function
// calls that the frame needs, with their arguments computed up front. The
// ratio of the two, measured side by side, is what the conversion adds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/frames.h"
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

struct Paired {
  double frame_seconds = 0;  // medians over the iterations
  double floor_seconds = 0;
  double ratio = 0;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Each iteration converts the frame and then makes the bare pow calls, back
// to back, so that the two see the same state of this noisy machine; the
// median of the per-iteration ratios is the figure.
void ConvertFrameAgainstFloor(benchmark::State& state, const std::vector<YcPixel>& source,
                              const std::vector<PowCall>& calls, Paired* result) {
  using Clock = std::chrono::steady_clock;
  std::vector<YcPixel> frame = source;
  std::vector<double> powers(calls.size());
  std::vector<double> frame_seconds, floor_seconds, ratios;
  for (auto _ : state) {
    frame = source;
    const auto start = Clock::now();
    ConvertFrame(frame.data(), kWidth, kHeight, kWidth);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
    const auto converted = Clock::now();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      powers[i] = std::pow(calls[i].base, calls[i].exponent);
    }
    benchmark::DoNotOptimize(powers.data());
    benchmark::ClobberMemory();
    const auto floored = Clock::now();
    frame_seconds.push_back(std::chrono::duration<double>(converted - start).count());
    floor_seconds.push_back(std::chrono::duration<double>(floored - converted).count());
    ratios.push_back(frame_seconds.back() / floor_seconds.back());
    state.SetIterationTime(frame_seconds.back());
  }
  *result = {Median(frame_seconds), Median(floor_seconds), Median(ratios)};
  state.counters["floor_ms"] = result->floor_seconds * 1e3;
  state.counters["ratio"] = result->ratio;
  state.counters["pow_calls"] = static_cast<double>(calls.size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.size()));
}

}  // namespace
}  // namespace tovrangel::bench

int main(int argc, char** argv) {
  using namespace tovrangel::bench;
  const auto natural = NaturalFrame(kWidth, kHeight);
  const auto random = RandomFrame(kWidth, kHeight);
  const auto natural_calls = PowCallsOf(natural);
  const auto random_calls = PowCallsOf(random);

  Paired natural_result, random_result;
  for (auto* bench : {
           benchmark::RegisterBenchmark("ConvertFrame/natural", ConvertFrameAgainstFloor, natural, natural_calls,
                                        &natural_result),
           benchmark::RegisterBenchmark("ConvertFrame/random", ConvertFrameAgainstFloor, random, random_calls,
                                        &random_result),
       }) {
    bench->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const auto& [content, r] : {std::pair{"natural", natural_result}, std::pair{"random", random_result}}) {
    if (r.ratio > 0) {
      std::printf("ConvertFrame / pow floor, %s content: %.3f (medians: %.1f ms against %.1f ms)\n", content, r.ratio,
                  r.frame_seconds * 1e3, r.floor_seconds * 1e3);
    }
  }
  benchmark::Shutdown();
  return 0;
}

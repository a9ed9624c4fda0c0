// Converting one 3840x2160 frame in bands of rows on one thread and on every
// core, in one run; prints the speed-up.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <thread>
#include <vector>

#include "bench/frames.h"
#include "bench/ratio_reporter.h"
#include "conversion/convert_frame.h"
#include "tool/thread_pool.h"

namespace tovrangel::bench {
namespace {

constexpr int32_t kWidth = 3840;
constexpr int32_t kHeight = 2160;

void ConvertOnThreads(benchmark::State& state, const std::vector<YcPixel>& source) {
  tool::ThreadPool pool(static_cast<int>(state.range(0)));
  std::vector<YcPixel> frame = source;
  for (auto _ : state) {
    state.PauseTiming();
    frame = source;
    state.ResumeTiming();
    tool::RunBands(pool, kHeight, [&frame](int32_t first_row, int32_t rows) {
      ConvertFrame(frame.data() + static_cast<std::size_t>(first_row) * kWidth, kWidth, rows, kWidth);
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.size()));
}

}  // namespace
}  // namespace tovrangel::bench

int main(int argc, char** argv) {
  using namespace tovrangel::bench;
  const auto frame = NaturalFrame(kWidth, kHeight);
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  benchmark::RegisterBenchmark("ConvertFrame4K", ConvertOnThreads, frame)
      ->ArgName("threads")
      ->Arg(1)
      ->Arg(cores)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Repetitions(3)
      ->ReportAggregatesOnly(true);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double one = reporter.Seconds("ConvertFrame4K/threads:1/");
  const double all = reporter.Seconds("ConvertFrame4K/threads:" + std::to_string(cores) + "/");
  if (one > 0 && all > 0) {
    std::printf("3840x2160 frame, %d threads against 1: %.2fx faster (%.1f ms against %.1f ms)\n", cores, one / all,
                all * 1e3, one * 1e3);
  }
  benchmark::Shutdown();
  return 0;
}

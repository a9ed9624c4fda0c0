// Converting one 3840x2160 frame in bands of rows on one thread and on every
// core, in one run; prints the speed-up beside what the same cores give for
// bare power function calls that share nothing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "bench/frames.h"
#include "bench/machine.h"
#include "bench/ratio_reporter.h"
#include "conversion/convert_frame.h"
#include "conversion/convert_path.h"
#include "tool/pipeline/thread_pool.h"

namespace tovrangel::bench {
namespace {

// 3840 * 2160 = 8294400 pixels a frame.
constexpr int32_t kWidth = 3840;
constexpr int32_t kHeight = 2160;

void ConvertOnThreads(benchmark::State& state, const std::vector<YcPixel>& source) {
  // The pool is built before the loop, so starting its threads is not timed.
  tool::ThreadPool pool(static_cast<int>(state.range(0)));
  std::vector<YcPixel> frame = source;
  for (auto _ : state) {
    // ConvertFrame works in place, so the source is copied back each iteration, outside the timed
    // part.
    state.PauseTiming();
    frame = source;
    state.ResumeTiming();
    tool::RunBands(pool, kHeight, [&frame](int32_t first_row, int32_t rows) {
      // Each band starts first_row * kWidth pixels in. Rows sit back to back, so the pitch equals
      // the width.
      ConvertFrame(frame.data() + static_cast<std::size_t>(first_row) * kWidth, kWidth, rows, kWidth,
                   ToolConvertPath());
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.size()));
}

// What this machine's cores give for work that shares nothing: the power
// function calls of a frame's worth of pixels, split evenly across threads.
void PowOnThreads(benchmark::State& state) {
  // Six calls a pixel: 6 * 8294400 = 49766400 calls.
  constexpr int64_t kCalls = int64_t{6} * kWidth * kHeight;
  const int threads = static_cast<int>(state.range(0));
  std::vector<double> sums(threads);
  for (auto _ : state) {
    // These threads start and join inside each iteration, so, unlike the pool's, their start-up is
    // timed.
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([t, threads, &sums] {
        double sum = 0;
        // Thread t takes [kCalls*t/threads, kCalls*(t+1)/threads). With 2 threads that is
        // 0..24883200 and 24883200..49766400, so the ranges meet exactly and cover every call.
        for (int64_t i = kCalls * t / threads; i < kCalls * (t + 1) / threads; ++i) {
          // The base cycles through 1024 values from 0.05 to 1.073, so no memory is read.
          sum += std::pow(0.05 + static_cast<double>(i & 1023) * 0.001, 2.2222222222222223);
        }
        // Each thread writes only its own slot. The sums are kept so that the calls cannot be
        // optimised away.
        sums[t] = sum;
      });
    }
    workers.clear();  // joins
    benchmark::DoNotOptimize(sums.data());
  }
}

}  // namespace
}  // namespace tovrangel::bench

int main(int argc, char** argv) {
  using namespace tovrangel::bench;
  const auto frame = NaturalFrame(kWidth, kHeight);
  // hardware_concurrency may return 0, so at least one thread is used.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (auto* bench : {benchmark::RegisterBenchmark("ConvertFrame4K", ConvertOnThreads, frame),
                      benchmark::RegisterBenchmark("PowOnThreads", PowOnThreads)}) {
    // Real time is used because CPU time would add up across the threads.
    bench->ArgName("threads")->Arg(1)->Arg(cores)->Unit(benchmark::kMillisecond)->UseRealTime();
    // RatioReporter keeps the median of the three repetitions.
    bench->Repetitions(3)->ReportAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names are matched as the reporter builds them: function, then arguments, each followed by
  // '/'.
  const double one = reporter.Seconds("ConvertFrame4K/threads:1/");
  const double all = reporter.Seconds("ConvertFrame4K/threads:" + std::to_string(cores) + "/");
  const double pow_one = reporter.Seconds("PowOnThreads/threads:1/");
  const double pow_all = reporter.Seconds("PowOnThreads/threads:" + std::to_string(cores) + "/");
  std::printf("%s; conversion path %s\n", MachineDescription().c_str(), tovrangel::ConvertPathName(tovrangel::ToolConvertPath()));
  // Seconds returns 0 when no benchmark matched, for example when a filter left one out; the
  // ratios are then not printed.
  if (one > 0 && all > 0 && pow_one > 0 && pow_all > 0) {
    // One thread's time over all cores' time gives the speed-up: 400 ms against 50 ms prints
    // 8.00x.
    std::printf("3840x2160 frame, %d threads against 1: %.2fx faster (%.1f ms against %.1f ms)\n", cores, one / all,
                all * 1e3, one * 1e3);
    std::printf("the same number of bare pow calls, sharing nothing, %d threads against 1: %.2fx faster\n", cores,
                pow_one / pow_all);
  }
  benchmark::Shutdown();
  return 0;
}

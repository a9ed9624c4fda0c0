// ConvertFrame on a 1920x1080 frame on one thread, on every path this machine
// runs, side by side (side_by_side.h), beside the floor of the plain path: the
// same C library pow calls that the frame needs, with their arguments computed
// up front.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/frame_work.h"
#include "bench/frames.h"
#include "bench/machine.h"
#include "bench/side_by_side.h"
#include "conversion/convert_frame.h"
#include "conversion/transfer_curves.h"
#include "conversion/x86/kernels.h"

namespace tovrangel::bench {
namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
// Counted in 64 bits: 1920 * 1080 = 2073600 pixels, which divide each variant's median time into
// nanoseconds a pixel.
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

// One test frame, the pow calls the plain path makes for it, and the variants timed on it; the
// variants stay in the struct after the run so that main can print them.
struct Content {
  const char* name;
  std::vector<YcPixel> frame;
  std::vector<PowCall> calls;
  std::vector<Variant> variants;
};

// Rebuilds the variant list on every call, so only the times of the last run are kept.
void AllVariants(benchmark::State& state, Content* content, std::vector<ConvertPath> paths) {
  std::vector<YcPixel> frame;
  std::vector<double> powers(content->calls.size());
  auto& variants = content->variants;
  variants.clear();
  // Plain goes first because TimeSideBySide takes every ratio against the first variant, which
  // gives the "x plain" column.
  variants.push_back({"plain", [&] { ConvertFrame(frame.data(), kWidth, kHeight, kWidth, ConvertPath::kPlain); }});
  // `powers` has one slot for each call, so the pow floor writes each result into its own place.
  variants.push_back(PowCallsVariant("pow floor", content->calls, powers));
  for (ConvertPath path : paths) {
    // `path` is captured by value because the loop variable changes. The fallback fraction is
    // worked out here, on the source frame, and is not timed.
    variants.push_back({ConvertPathName(path), [&frame, path] { ConvertFrame(frame.data(), kWidth, kHeight, kWidth, path); },
                        FallbackFraction(path, content->frame, kWidth)});
  }
  // ConvertFrame converts in place, so the source frame is copied back before every variant;
  // without this, each variant would convert the output of the one before it.
  TimeSideBySide(state, variants, [&] { frame = content->frame; }, kPixels);
}

}  // namespace
}  // namespace tovrangel::bench

int main(int argc, char** argv) {
  using namespace tovrangel;
  using namespace tovrangel::bench;
  std::vector<ConvertPath> paths;
  for (ConvertPath path : {ConvertPath::kSse2, ConvertPath::kAvx2, ConvertPath::kAvx512}) {
    // A path counts only if RunnablePath gives it back unchanged and it has kernels.
    if (RunnablePath(path) == path && KernelsFor(path) != nullptr) paths.push_back(path);
  }
  // The registered benchmarks keep pointers into this array, so it has to live until the report is
  // printed.
  Content contents[] = {
      {"natural", NaturalFrame(kWidth, kHeight), {}, {}},
      {"random", RandomFrame(kWidth, kHeight), {}, {}},
  };
  for (Content& c : contents) {
    c.calls = PowCallsOf(c.frame);
    // UseManualTime takes the time that TimeSideBySide sets, which is the last variant's. The 11
    // iterations match the count printed in the header.
    benchmark::RegisterBenchmark((std::string("ConvertFrame1080p/") + c.name).c_str(), AllVariants, &c, paths)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(11);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  PrintSideBySideHeader(MachineDescription(), "1920x1080", 11);
  for (const Content& c : contents) PrintSideBySide(c.name, c.variants, kPixels);
  benchmark::Shutdown();
  return 0;
}

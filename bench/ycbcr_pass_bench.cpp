// The Y'CbCr route (ConvertYcbcr) on a 1920x1080 frame on one thread, on the
// plain path and every vectorised path this machine runs, side by side
// (side_by_side.h): a video's frame as the tool converts it, row by row, for
// each output the tool writes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/frames.h"
#include "bench/machine.h"
#include "bench/side_by_side.h"
#include "conversion/samples/x86/ycbcr_kernels.h"
#include "conversion/samples/ycbcr_pass.h"
#include "conversion/transfer_curves.h"

namespace tovrangel::bench {
namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

struct Planes {
  std::vector<uint16_t> y = std::vector<uint16_t>(kPixels);
  std::vector<uint16_t> cb = std::vector<uint16_t>(kPixels);
  std::vector<uint16_t> cr = std::vector<uint16_t>(kPixels);
};

YcbcrRow Row(const YcbcrFrame& in, Planes& out, int32_t row) {
  const std::size_t first = std::size_t{kWidth} * row;
  return {in.y.data() + first,  in.cb.data() + first,  in.cr.data() + first, out.y.data() + first,
          out.cb.data() + first, out.cr.data() + first, kWidth};
}

void ConvertWhole(const YcbcrConversion& conversion, const YcbcrFrame& in, Planes& out, ConvertPath path) {
  for (int32_t row = 0; row < kHeight; ++row) ConvertYcbcr(conversion, Row(in, out, row), path);
}

// Pixels of the frame that a vectorised path hands to the plain one.
double FallbackFraction(const YcbcrConversion& conversion, const YcbcrFrame& in, ConvertPath path) {
  Planes out;
  int64_t fallbacks = 0;
  for (int32_t row = 0; row < kHeight; ++row) {
    fallbacks += YcbcrKernelsFor(path)->run(conversion, Row(in, out, row), DecodeBreakpoint()).fallbacks;
  }
  return static_cast<double>(fallbacks) / kPixels;
}

struct Content {
  const char* name;
  YcbcrConversion conversion;
  YcbcrFrame frame;
  std::vector<Variant> variants;
};

void AllVariants(benchmark::State& state, Content* content, std::vector<ConvertPath> paths) {
  Planes out;
  auto& variants = content->variants;
  variants.clear();
  for (ConvertPath path : paths) {
    const double fallback = path == ConvertPath::kPlain ? -1 : FallbackFraction(content->conversion, content->frame, path);
    variants.push_back({ConvertPathName(path), [&out, content, path] { ConvertWhole(content->conversion, content->frame, out, path); },
                        fallback});
  }
  TimeSideBySide(state, variants, [] {}, kPixels);
}

}  // namespace
}  // namespace tovrangel::bench

int main(int argc, char** argv) {
  using namespace tovrangel;
  using namespace tovrangel::bench;
  std::vector<ConvertPath> paths = {ConvertPath::kPlain};
  for (ConvertPath path : {ConvertPath::kSse2, ConvertPath::kAvx2, ConvertPath::kAvx512}) {
    if (RunnablePath(path) == path && YcbcrKernelsFor(path) != nullptr) paths.push_back(path);
  }
  const YcbcrMatrix bt709 = MakeYcbcrMatrix(kBt709Weights);
  // 10-bit video to FFV1's 16 bits and to H.264's and H.265's 10; 8-bit video
  // to 16 bits; random codes.
  Content contents[] = {
      {"10>16", {bt709, LimitedRange(10), LimitedRange(16)}, NaturalYcbcrFrame(kWidth, kHeight, LimitedRange(10)), {}},
      {"10>10", {bt709, LimitedRange(10), LimitedRange(10)}, NaturalYcbcrFrame(kWidth, kHeight, LimitedRange(10)), {}},
      {"8>16", {bt709, LimitedRange(8), LimitedRange(16)}, NaturalYcbcrFrame(kWidth, kHeight, LimitedRange(8)), {}},
      {"random", {bt709, LimitedRange(10), LimitedRange(16)}, RandomYcbcrFrame(kWidth, kHeight, LimitedRange(10)), {}},
  };
  for (Content& c : contents) {
    benchmark::RegisterBenchmark((std::string("ConvertYcbcr1080p/") + c.name).c_str(), AllVariants, &c, paths)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(11);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  PrintSideBySideHeader(MachineDescription(), "1920x1080 Y'CbCr, BT.709, natural content but the last", 11);
  for (const Content& c : contents) PrintSideBySide(c.name, c.variants, kPixels);
  benchmark::Shutdown();
  return 0;
}

// The last step of a subsampled video output on one thread: a 1920x1080 frame
// of exact 16-bit Y'CbCr 4:4:4 brought down to 8-bit 4:2:0 and to 10-bit
// 4:2:2 (tool/pipeline/requantise.h), its luma and its chroma apart.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cmath>
#include <cstdint>
#include <memory>

#include "tool/pipeline/requantise.h"

namespace tovrangel::bench {
namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

Frame MakeFrame(AVPixelFormat format) {
  Frame frame(av_frame_alloc());
  frame->format = format;
  frame->width = kWidth;
  frame->height = kHeight;
  if (av_frame_get_buffer(frame.get(), 0) < 0) std::abort();
  return frame;
}

// Smooth gradients with a little ripple, at limited range.
Frame SourceFrame() {
  Frame frame = MakeFrame(AV_PIX_FMT_YUV444P16LE);
  for (int c = 0; c < 3; ++c) {
    for (int32_t y = 0; y < kHeight; ++y) {
      auto* row = reinterpret_cast<uint16_t*>(frame->data[c] + static_cast<std::ptrdiff_t>(y) * frame->linesize[c]);
      for (int32_t x = 0; x < kWidth; ++x) {
        const double wave = std::sin(0.05 * x + 0.07 * y + c);
        row[x] = static_cast<uint16_t>(c == 0 ? 4096 + 28000 + 20000 * wave : 32768 + 15000 * wave);
      }
    }
  }
  return frame;
}

enum class Part { kLuma, kChroma };

// Luma runs on the pool's threads band by band, as the frame is converted;
// chroma on the writing thread, frame by frame.
void Requantise(benchmark::State& state, AVPixelFormat out_format, Part part) {
  const Frame in = SourceFrame();
  const Frame out = MakeFrame(out_format);
  tool::Requantiser requantiser(kWidth, kHeight, out_format);
  const tool::Planes in_planes = tool::PlanesOf(*in);
  const tool::Planes out_planes = tool::PlanesOf(*out);
  for (auto _ : state) {
    benchmark::DoNotOptimize(part == Part::kLuma ? requantiser.Luma(in_planes, out_planes, 0, kHeight)
                                                 : requantiser.Chroma(in_planes, out_planes, false));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

BENCHMARK_CAPTURE(Requantise, luma_8bit, AV_PIX_FMT_YUV420P, Part::kLuma)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Requantise, chroma_420_8bit, AV_PIX_FMT_YUV420P, Part::kChroma)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Requantise, luma_10bit, AV_PIX_FMT_YUV422P10LE, Part::kLuma)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Requantise, chroma_422_10bit, AV_PIX_FMT_YUV422P10LE, Part::kChroma)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovrangel::bench

BENCHMARK_MAIN();

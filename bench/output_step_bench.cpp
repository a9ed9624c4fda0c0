// The conversion of the commonest video command alone, on one thread: a
// 1920x1080 frame of 8-bit 4:2:0 Y'CbCr (gradients with ripple and noise, as
// decoded footage has) through the Y'CbCr route, its chroma brought up, and
// the output step to 8-bit 4:2:0 (the MP4 default) or 10-bit 4:2:2 (ProRes
// 422 HQ), in the 8 bands a one-thread run makes of it, on each path this
// machine runs.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "conversion/convert_path.h"
#include "tool/pipeline/frame_route.h"
#include "tool/pipeline/output_step.h"
#include "tool/pipeline/thread_pool.h"

namespace tovrangel::bench {
namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

// av_frame_free takes the pointer's address, so the frame and its buffers are freed when the Frame
// is destroyed.
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

// Alignment 0 lets libavutil choose the buffer alignment. A failed allocation aborts, so a
// benchmark never runs on a frame without buffers.
Frame MakeFrame(AVPixelFormat format) {
  Frame frame(av_frame_alloc());
  frame->format = format;
  frame->width = kWidth;
  frame->height = kHeight;
  if (av_frame_get_buffer(frame.get(), 0) < 0) std::abort();
  return frame;
}

Frame SourceFrame() {
  Frame frame = MakeFrame(AV_PIX_FMT_YUV420P);
  // The fixed seed gives the same noise, and so the same frame, on every run.
  std::mt19937 random(1);
  std::normal_distribution<double> noise(0.0, 1.5);
  for (int c = 0; c < 3; ++c) {
    // Plane 0 is full size. In 4:2:0 the two chroma planes are half size each way: 960x540.
    const int32_t w = c == 0 ? kWidth : kWidth / 2, h = c == 0 ? kHeight : kHeight / 2;
    for (int32_t y = 0; y < h; ++y) {
      // Rows are stepped by linesize, which can be larger than the width because of padding.
      uint8_t* row = frame->data[c] + static_cast<std::ptrdiff_t>(y) * frame->linesize[c];
      for (int32_t x = 0; x < w; ++x) {
        const double wave = std::sin(0.01 * x + 0.013 * y + c) + 0.2 * std::sin(0.3 * x - 0.2 * y);
        // With |wave| at most 1.2, luma swings 120±96 and chroma 128±48 before the noise is added.
        const double v = (c == 0 ? 120 + 80 * wave : 128 + 40 * wave) + noise(random);
        // Values are clamped to 1..254 before rounding, so the noise can never wrap the uint8_t.
        row[x] = static_cast<uint8_t>(std::lround(std::fmin(std::fmax(v, 1.0), 254.0)));
      }
    }
  }
  return frame;
}

void Convert(benchmark::State& state, AVPixelFormat out_format, ConvertPath path) {
  // A path this machine can't run is reported as skipped rather than timed on some other path.
  if (RunnablePath(path) != path) {
    state.SkipWithError("this machine does not run the path");
    return;
  }
  const Frame in = SourceFrame();
  const Frame out = MakeFrame(out_format);
  // The route reads 8-bit 4:2:0. The output step below takes 16-bit 4:4:4 and writes `out_format`.
  const tool::FrameRouteSettings settings{kWidth, kHeight, av_pix_fmt_desc_get(AV_PIX_FMT_YUV420P), {},
                                          av_pix_fmt_desc_get(AV_PIX_FMT_YUV444P16LE), false, path, false};
  const std::unique_ptr<tool::FrameRoute> route = tool::MakeFrameRoute(settings);
  const tool::OutputStep step(kWidth, kHeight, AV_PIX_FMT_YUV444P16LE, out_format, false);
  // The bands are split as a one-thread run splits them. Setting up the route, the step and the
  // planes happens before the loop, so only the conversion is timed.
  const tool::Bands bands = tool::SplitRows(kHeight, 1);
  const tool::Planes in_planes = tool::PlanesOf(*in);
  const tool::Planes out_planes = tool::PlanesOf(*out);
  for (auto _ : state) {
    // Each band starts at `first`. std::min cuts the last band, so no row at or past kHeight is
    // ever asked for.
    for (int32_t first = 0; first < kHeight; first += bands.rows) {
      step.Band(*route, in_planes, AV_PIX_FMT_YUV420P, out_planes, first, std::min(bands.rows, kHeight - first),
                false);
    }
    // ClobberMemory keeps the writes into `out` from being removed as unused.
    benchmark::ClobberMemory();
  }
  // Counting pixels as items makes the report give pixels a second.
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

BENCHMARK_CAPTURE(Convert, to_420_8bit_plain, AV_PIX_FMT_YUV420P, ConvertPath::kPlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, to_420_8bit_sse2, AV_PIX_FMT_YUV420P, ConvertPath::kSse2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, to_420_8bit_avx2, AV_PIX_FMT_YUV420P, ConvertPath::kAvx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, to_420_8bit_avx512, AV_PIX_FMT_YUV420P, ConvertPath::kAvx512)
    ->Unit(benchmark::kMillisecond);
// The 10-bit 4:2:2 output is timed on the AVX-512 path only.
BENCHMARK_CAPTURE(Convert, to_422_10bit_avx512, AV_PIX_FMT_YUV422P10LE, ConvertPath::kAvx512)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovrangel::bench

BENCHMARK_MAIN();

/*
 * Converts one negotiated format's frames. The constructor builds the route settings once and
 * calls routes_.For, so an input the route cannot read throws before the first frame. Each frame
 * then copies those settings with its own interlacing, fetches the matching route and runs the
 * output step's Band over row bands on the pool. Packed formats with unused bytes first copy each
 * band's rows into out and convert out in place, while other formats read in directly. Only the
 * first exception any band throws is kept, and it is rethrown once RunBands returns.
 */
#include "tool/gstreamer/frame_conversion.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cstring>
#include <exception>
#include <mutex>

#include "conversion/convert_path.h"
#include "tool/pipeline/pixel_format.h"

namespace tovrangel::tool {
namespace {

// The format the route writes: the output's own at 4:4:4 (each sample rounded
// once there), else exact values that the output step brings down.
AVPixelFormat RouteFormat(AVPixelFormat format) {
  // Subsampled formats go through 16-bit 4:4:4, and the output step brings them back down, so
  // YUV420P routes as YUV444P16LE while YUV444P routes as itself.
  return IsSubsampled(av_pix_fmt_desc_get(format)) ? AV_PIX_FMT_YUV444P16LE : format;
}

// A packed pixel wider than its components.
bool HasUnusedBytes(const AVPixFmtDescriptor* d) {
  // Planar formats have no padding in a pixel. For a packed format, the components' depths are
  // summed against the first component's step: RGB0 has 3 x 8 = 24 bits in a 4-byte, 32-bit step,
  // so true, while RGBA has 32 against 32, so false.
  if (d->flags & AV_PIX_FMT_FLAG_PLANAR) return false;
  int bits = 0;
  for (int c = 0; c < d->nb_components; ++c) bits += d->comp[c].depth;
  return bits < 8 * d->comp[0].step;
}

}  // namespace

// unused_bytes_ reads settings_.in, which works because settings_ is declared, and so initialised,
// before it.
FrameConversion::FrameConversion(int32_t width, int32_t height, AVPixelFormat format, const SampleColour& colour)
    : settings_{width,
                height,
                av_pix_fmt_desc_get(format),
                colour,
                av_pix_fmt_desc_get(RouteFormat(format)),
                false,
                ToolConvertPath(),
                false},
      format_(format),
      unused_bytes_(HasUnusedBytes(settings_.in)),
      step_(width, height, RouteFormat(format), format, false) {
  routes_.For(settings_);  // what cannot be read is told before the first frame
}

void FrameConversion::CopyRows(const Planes& in, const Planes& out, int32_t first_row, int32_t rows) const {
  // Each row copies width times the pixel step of plane 0, which is the packed pixels themselves
  // and not any slack between that and the linesize.
  const std::size_t bytes = static_cast<std::size_t>(settings_.width) * settings_.in->comp[0].step;
  for (int32_t y = first_row; y < first_row + rows; ++y) {
    std::memcpy(out.data[0] + y * out.linesize[0], in.data[0] + y * in.linesize[0], bytes);
  }
}

void FrameConversion::Convert(const Planes& in, const Planes& out, bool interlaced, ThreadPool& pool) {
  // The per-frame copy leaves settings_ as built, and routes_ hands back the route kept for this
  // frame's interlacing.
  FrameRouteSettings settings = settings_;
  settings.interlaced = interlaced;
  const FrameRoute& route = routes_.For(settings);
  // Guards error, which bands on several threads may set at once.
  std::mutex mutex;
  std::exception_ptr error;
  RunBands(pool, settings_.height, [&](int32_t first_row, int32_t rows) {
    try {
      if (unused_bytes_) {
        CopyRows(in, out, first_row, rows);
        // After the copy, out is both source and destination, so its unused bytes keep the input's
        // values.
        step_.Band(route, out, format_, out, first_row, rows, interlaced);
      } else {
        step_.Band(route, in, format_, out, first_row, rows, interlaced);
      }
    } catch (...) {
      std::lock_guard lock(mutex);
      // Only the first failure is kept, and later ones are dropped.
      if (!error) error = std::current_exception();
    }
  });
  if (error) std::rethrow_exception(error);
}

}  // namespace tovrangel::tool

/*
 * Builds the route for a pair of formats and holds what every route shares. MakeFrameRoute rejects
 * input it cannot read, checks the output against the input, derives the Y'CbCr coding once, and
 * then picks the host-pixel, Y'CbCr, table or R'G'B'-to-Y'CbCr route. ConvertBand first passes or
 * inspects alpha, then hands the colour components to the subclass and adds what it clipped to a
 * shared atomic count. Values inspects alpha the same way before calling the subclass's
 * StartValues. lost_alpha_ only ever goes from false to true, so once it is set, later bands skip
 * the check.
 */
#include "tool/pipeline/frame_route.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "tool/pipeline/routes.h"

namespace tovrangel::tool {
namespace {

// Both the start and the row stride must match; only then are in and out one buffer for that
// plane.
bool SamePlane(const Planes& a, const Planes& b, int plane) {
  return a.data[plane] == b.data[plane] && a.linesize[plane] == b.linesize[plane];
}

// The formats a route writes; anything else is a mistake of the caller.
void CheckOutput(const FrameRouteSettings& s, bool rgb_in) {
  const AVPixFmtDescriptor* out = s.out;
  const bool grey_out = out != nullptr && ColourComponents(out) == 1;
  const bool known = out != nullptr && UnreadableReason(out).empty() && !IsPalette(out) && !IsSubsampled(out);
  // Rejects outputs that are unknown, palette or subsampled. It also rejects R'G'B' output from
  // input that is not R'G'B', and grey or alpha output unless it is exactly the input's own
  // format.
  if (!known || (IsRgbFormat(out) && !rgb_in) || (grey_out && s.in != out) || (HasAlpha(out) && s.in != out)) {
    throw std::logic_error(
        "frames are written as R'G'B' from R'G'B', as Y'CbCr 4:4:4, or as the input's own format for grey or alpha");
  }
}

YcbcrConversion YcbcrOf(const FrameRouteSettings& s, bool rgb_in) {
  const int in_depth = s.in->comp[0].depth;
  const int out_depth = s.out->comp[0].depth;
  // R'G'B' input, including grey written as grey, takes BT.709 weights whatever the colour
  // settings hold. The input's range follows colour.full_range at its first component's depth. The
  // output is always limited range at its own first component's depth.
  return {MakeYcbcrMatrix(rgb_in ? kBt709Weights : s.colour.weights),
          s.colour.full_range ? FullRange(in_depth) : LimitedRange(in_depth), LimitedRange(out_depth)};
}

}  // namespace

int64_t FrameRoute::ConvertBand(const Planes& in, const Planes& out, int32_t first_row, int32_t rows) const {
  if (HasAlpha(settings_.out)) {
    PassAlpha(in, out, first_row, rows);
  } else if (HasAlpha(settings_.in) && !lost_alpha_.load(std::memory_order_relaxed)) {
    CheckAlpha(in, first_row, rows);
  }
  const int64_t clipped = ConvertColour(in, out, first_row, rows);
  // Skipping zero keeps bands that clip nothing off the shared atomic.
  if (clipped != 0) clipped_ += clipped;
  return clipped;
}

std::unique_ptr<ValueBand> FrameRoute::Values(const Planes& in, int32_t first_row, int32_t rows,
                                              double tolerance) const {
  if (HasAlpha(settings_.in) && !lost_alpha_.load(std::memory_order_relaxed)) CheckAlpha(in, first_row, rows);
  return StartValues(in, first_row, rows, tolerance);
}

// Routes that do not override this, the ones to R'G'B', give no values.
std::unique_ptr<ValueBand> FrameRoute::StartValues(const Planes&, int32_t, int32_t, double) const {
  throw std::logic_error("only routes to Y'CbCr give values");
}

void FrameRoute::CheckAlpha(const Planes& in, int32_t first_row, int32_t rows) const {
  const AVPixFmtDescriptor* d = settings_.in;
  const bool palette = IsPalette(d);
  // A palette's alpha lies in its colour table, indexed by component 0, with alpha in the top byte
  // of each 32-bit entry, so 0xFF is opaque. Any other format keeps alpha as its last component,
  // and opaque is that component's largest code.
  const int alpha = palette ? 0 : d->nb_components - 1;
  const uint16_t opaque = MaxCode(d->comp[alpha]);
  const auto* colours = reinterpret_cast<const uint32_t*>(in.data[1]);
  const int32_t width = settings_.width;  // alpha is never subsampled
  std::vector<uint16_t> codes(width);
  for (int32_t y = first_row; y < first_row + rows; ++y) {
    ReadComponent(d, in, alpha, y, width, codes.data());
    for (int32_t x = 0; x < width; ++x) {
      if (palette ? colours[codes[x]] >> 24 != 0xFF : codes[x] != opaque) {
        lost_alpha_ = true;
        // One non-opaque sample settles LostAlpha for good, so the rest of the band need not be
        // scanned.
        return;
      }
    }
  }
}

void FrameRoute::PassAlpha(const Planes& in, const Planes& out, int32_t first_row, int32_t rows) const {
  const AVPixFmtDescriptor* d = settings_.in;
  const int alpha = d->nb_components - 1;
  // When converting in place, the alpha samples already sit where the output wants them, so the
  // copy is skipped. The input's descriptor serves for writing too, since CheckOutput admits alpha
  // output only in the input's own format.
  if (SamePlane(in, out, d->comp[alpha].plane)) return;
  std::vector<uint16_t> codes(settings_.width);
  for (int32_t y = first_row; y < first_row + rows; ++y) {
    ReadComponent(d, in, alpha, y, settings_.width, codes.data());
    WriteComponent(d, out, alpha, y, settings_.width, codes.data());
  }
}

std::unique_ptr<FrameRoute> MakeFrameRoute(const FrameRouteSettings& settings) {
  const std::string unreadable = UnreadableReason(settings.in);
  if (!unreadable.empty()) {
    throw std::runtime_error("its pixels (" + NameOr(settings.in != nullptr ? settings.in->name : nullptr) + ") are " +
                             unreadable + ", which tovrangel does not read");
  }
  // Grey written as grey is a picture's: R'G'B' with one component.
  const bool grey_to_grey = ColourComponents(settings.in) == 1 && settings.out == settings.in;
  // rgb_in decides both the matrix weights and the route taken.
  const bool rgb_in = IsRgbFormat(settings.in) || grey_to_grey;
  CheckOutput(settings, rgb_in);
  const YcbcrConversion ycbcr = YcbcrOf(settings, rgb_in);
  // With host_pixel set, the host-pixel route is taken whatever the formats.
  if (settings.host_pixel) return MakeHostPixelRoute(settings, ycbcr, rgb_in);
  // Y'CbCr input, or grey not written as grey, goes through the Y'CbCr pass. R'G'B' input goes to
  // the table route when the output is R'G'B' or grey to grey, and otherwise to R'G'B'-to-Y'CbCr.
  if (!rgb_in) return MakeYcbcrFrameRoute(settings, ycbcr);
  if (IsRgbFormat(settings.out) || grey_to_grey) return MakeTableRoute(settings);
  return MakeRgbToYcbcrRoute(settings, ycbcr);
}

}  // namespace tovrangel::tool

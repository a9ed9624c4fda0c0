/*
 * Translates between the colour that GStreamer caps declare and the tool's SampleColour and FFmpeg
 * chroma locations. Both siting translations walk the one kSitings table, so a siting missing from
 * it becomes unspecified or unknown. ColourOf reads the input's caps. OutputColorimetry and
 * OutputChromaSite build what the element announces downstream. Both reading and writing take the
 * matrix through OutputMatrix, so the matrix read and the matrix announced agree.
 */
#include "tool/gstreamer/colorimetry.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "tool/pipeline/chroma_downsampler.h"
#include "tool/pipeline/colour_matrix.h"

namespace tovrangel::tool {
namespace {

// Where a subsampled sample sits: left of or centred between two columns,
// on or centred between two rows. GStreamer's DV siting (alternate lines) is
// read as co-sited.
struct Siting {
  AVChromaLocation location;
  bool h_cosited;
  bool v_cosited;
};
// Each pair of flags appears once, so the first match in ChromaLocationOf is the only one. A
// location missing here, such as a bottom siting, gives GST_VIDEO_CHROMA_SITE_UNKNOWN.
constexpr Siting kSitings[] = {
    {AVCHROMA_LOC_LEFT, true, false},     // MPEG-2, H.264: GStreamer's "mpeg2"
    {AVCHROMA_LOC_CENTER, false, false},  // JPEG, MPEG-1: "jpeg"
    {AVCHROMA_LOC_TOPLEFT, true, true},   // "cosited"
    {AVCHROMA_LOC_TOP, false, true},      // "v-cosited"
};

// R'G'B' caps get GStreamer's RGB matrix. An unknown Y'CbCr matrix is read as BT.709.
GstVideoColorMatrix OutputMatrix(const GstVideoInfo& in) {
  if (GST_VIDEO_INFO_IS_RGB(&in)) return GST_VIDEO_COLOR_MATRIX_RGB;
  const GstVideoColorMatrix matrix = in.colorimetry.matrix;
  return matrix == GST_VIDEO_COLOR_MATRIX_UNKNOWN ? GST_VIDEO_COLOR_MATRIX_BT709 : matrix;
}

}  // namespace

AVChromaLocation ChromaLocationOf(GstVideoChromaSite site) {
  if (site == GST_VIDEO_CHROMA_SITE_UNKNOWN) return AVCHROMA_LOC_UNSPECIFIED;
  // Only the two co-sited bits are read, and any other bit is ignored. JPEG's siting,
  // GST_VIDEO_CHROMA_SITE_NONE, has neither bit, so it maps to AVCHROMA_LOC_CENTER.
  const bool h = (site & GST_VIDEO_CHROMA_SITE_H_COSITED) != 0;
  const bool v = (site & GST_VIDEO_CHROMA_SITE_V_COSITED) != 0;
  for (const Siting& s : kSitings) {
    if (s.h_cosited == h && s.v_cosited == v) return s.location;
  }
  return AVCHROMA_LOC_UNSPECIFIED;
}

GstVideoChromaSite ChromaSiteOf(AVChromaLocation location) {
  for (const Siting& s : kSitings) {
    if (s.location == location) {
      const unsigned bits =
          (s.h_cosited ? GST_VIDEO_CHROMA_SITE_H_COSITED : 0) | (s.v_cosited ? GST_VIDEO_CHROMA_SITE_V_COSITED : 0);
      // Centre siting has no bits. Returning 0 there would read as UNKNOWN, so NONE is returned
      // instead.
      return bits != 0 ? static_cast<GstVideoChromaSite>(bits) : GST_VIDEO_CHROMA_SITE_NONE;
    }
  }
  return GST_VIDEO_CHROMA_SITE_UNKNOWN;
}

SampleColour ColourOf(const GstVideoInfo& in) {
  SampleColour colour;
  if (GST_VIDEO_INFO_IS_RGB(&in)) return colour;  // R'G'B' samples need none of it
  const GstVideoColorMatrix matrix = OutputMatrix(in);
  // The cast relies on AVColorSpace using the same ISO/IEC 23001-8 numbering that GStreamer
  // returns.
  const auto iso = static_cast<AVColorSpace>(gst_video_color_matrix_to_iso(matrix));
  if (!LumaWeightsOf(iso, colour.weights)) {
    // The string is freed on the throw path too.
    const std::unique_ptr<gchar, decltype(&g_free)> caps(gst_video_colorimetry_to_string(&in.colorimetry), g_free);
    throw std::runtime_error(std::string("the frames are Y'CbCr of colorimetry ") + (caps ? caps.get() : "unknown") +
                             ", whose matrix tovrangel does not read as R'G'B'");
  }
  // Every range but 0-255 is read as limited, unknown included.
  colour.full_range = in.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
  colour.chroma_location = ChromaLocationOf(in.chroma_site);
  return colour;
}

GstVideoColorimetry OutputColorimetry(const GstVideoInfo& in) {
  GstVideoColorimetry out;
  // Y'CbCr is always written at limited range, whatever the input's range. R'G'B' is written at
  // full range.
  out.range = GST_VIDEO_INFO_IS_RGB(&in) ? GST_VIDEO_COLOR_RANGE_0_255 : GST_VIDEO_COLOR_RANGE_16_235;
  out.matrix = OutputMatrix(in);
  out.transfer = GST_VIDEO_TRANSFER_SRGB;
  // Primaries pass through, and unknown ones become BT.709.
  out.primaries = in.colorimetry.primaries == GST_VIDEO_COLOR_PRIMARIES_UNKNOWN ? GST_VIDEO_COLOR_PRIMARIES_BT709
                                                                                : in.colorimetry.primaries;
  return out;
}

GstVideoChromaSite OutputChromaSite(const GstVideoInfo& in) {
  const GstVideoFormatInfo* f = in.finfo;
  // Component 1 is the first colour difference. A nonzero shift in either direction means it is
  // subsampled. Formats that are not subsampled give UNKNOWN, so FixateCaps sets no chroma-site.
  const bool subsampled = !GST_VIDEO_FORMAT_INFO_IS_RGB(f) && (f->w_sub[1] != 0 || f->h_sub[1] != 0);
  return subsampled ? ChromaSiteOf(ChromaDownsampler::kLocation) : GST_VIDEO_CHROMA_SITE_UNKNOWN;
}

}  // namespace tovrangel::tool

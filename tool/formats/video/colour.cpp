/*
 * Reads a decoded frame's colour tags and its stream's metadata into a VideoColour: whether
 * samples are R'G'B', which matrix, range and chroma siting Y'CbCr samples are read with, which
 * primaries the output is tagged with, and notes for the user. ColourOf does all of this from one
 * frame; AlphaNote gives the wording for alpha that is left out.
 */
#include "tool/formats/video/colour.h"

#include <stdexcept>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "tool/pipeline/colour_matrix.h"
#include "tool/pipeline/pixel_format.h"

namespace tovrangel::tool {
namespace {

// The deprecated "J" formats are full range whatever the frame says.
bool IsJpegFormat(AVPixelFormat format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
         format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

// WebM keeps VP8 and VP9 alpha beside the picture, where decoders that do not
// read it leave it; the track says it is there.
bool HasAlphaBeside(const AVStream& stream) {
  const AVDictionaryEntry* alpha = av_dict_get(stream.metadata, "alpha_mode", nullptr, 0);
  // Only the exact value "1" counts; any other value, or no entry, means no alpha beside the
  // picture.
  return alpha != nullptr && std::string(alpha->value) == "1";
}

}  // namespace

std::string AlphaNote(const std::string& name) { return "the alpha channel of " + name + " is left out"; }

VideoColour ColourOf(const AVFrame& frame, const AVStream& stream, const std::string& name) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  VideoColour colour;
  colour.rgb = IsRgbFormat(format);
  const bool grey = IsGreyFormat(format);
  // Unspecified or reserved primaries keep the VideoColour default, BT.709's.
  if (frame.color_primaries != AVCOL_PRI_UNSPECIFIED && frame.color_primaries != AVCOL_PRI_RESERVED &&
      frame.color_primaries != AVCOL_PRI_RESERVED0) {
    colour.primaries = frame.color_primaries;
  }
  if (colour.rgb) {
    colour.matrix = AVCOL_SPC_RGB;
  } else {
    const bool declared = frame.colorspace != AVCOL_SPC_UNSPECIFIED && frame.colorspace != AVCOL_SPC_RESERVED;
    const bool known = declared && LumaWeightsOf(frame.colorspace, colour.samples.weights);
    // Grey frames with a matrix that LumaWeightsOf does not take fall through to BT.709 instead of
    // throwing.
    if (declared && !known && !grey) {
      throw std::runtime_error(name + " declares the colour matrix " + NameOr(av_color_space_name(frame.colorspace)) +
                               ", which tovrangel does not read as R'G'B'");
    }
    colour.matrix = known ? frame.colorspace : AVCOL_SPC_BT709;
    // Grey frames get no note for a missing matrix.
    const bool matrix_assumed = !declared && !grey;
    const bool jpeg = IsJpegFormat(format);
    colour.samples.full_range = jpeg || frame.color_range == AVCOL_RANGE_JPEG;
    // For example, yuv420p with an unspecified range is read as limited and noted, while yuvj420p
    // is full range with no note.
    const bool range_assumed = !jpeg && frame.color_range == AVCOL_RANGE_UNSPECIFIED;
    colour.samples.chroma_location = frame.chroma_location;
    if (matrix_assumed || range_assumed) {
      const char* missing = matrix_assumed && range_assumed ? "matrix and no range"
                            : matrix_assumed                ? "matrix"
                                                            : "range";
      colour.notes.push_back(name + " declares no colour " + missing + "; reading it as ITU-R BT.709" +
                             (colour.samples.full_range ? "" : ", limited range"));
    }
  }
  if (HasAlphaBeside(stream)) colour.notes.push_back(AlphaNote(name));
  // The filter reads every input as BT.709; these curves are its own.
  switch (frame.color_trc) {
    case AVCOL_TRC_UNSPECIFIED:
    case AVCOL_TRC_RESERVED:
    case AVCOL_TRC_RESERVED0:
    case AVCOL_TRC_BT709:
    case AVCOL_TRC_SMPTE170M:
    case AVCOL_TRC_BT2020_10:
    case AVCOL_TRC_BT2020_12:
      break;
    default:
      colour.notes.push_back(name + " declares the transfer characteristic " +
                             NameOr(av_color_transfer_name(frame.color_trc)) +
                             "; the filter reads every input as ITU-R BT.709");
  }
  return colour;
}

}  // namespace tovrangel::tool

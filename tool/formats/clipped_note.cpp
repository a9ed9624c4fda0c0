/*
 * Builds the note that counts clipped samples. It names the format by its first component's depth
 * and by kind: R'G'B', grey for one colour component, otherwise limited-range Y'CbCr. For example,
 * 12 samples clipped in an 8-bit grey output to out.png read "12 samples lay beyond what 8-bit
 * grey holds, and were clipped to it in out.png".
 */
#include "tool/formats/clipped_note.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "tool/pipeline/pixel_format.h"

namespace tovrangel::tool {

std::string ClippedNote(int64_t clipped, const AVPixFmtDescriptor& format, const std::string& out) {
  const char* kind = IsRgbFormat(&format)             ? "R'G'B'"
                     : ColourComponents(&format) == 1 ? "grey"
                                                      : "Y'CbCr at limited range";
  return std::to_string(clipped) + " samples lay beyond what " + std::to_string(format.comp[0].depth) + "-bit " + kind +
         " holds, and were clipped to it in " + out;
}

std::string ClippedNote(int64_t clipped, AVPixelFormat format, const std::string& out) {
  return ClippedNote(clipped, *av_pix_fmt_desc_get(format), out);
}

}  // namespace tovrangel::tool

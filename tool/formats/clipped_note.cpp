#include "tool/formats/clipped_note.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "tool/pipeline/pixel_format.h"

namespace tovrangel::tool {

std::string ClippedNote(int64_t clipped, AVPixelFormat format, const std::string& out) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return std::to_string(clipped) + " samples lay beyond what " + std::to_string(d->comp[0].depth) + "-bit " +
         (IsRgbFormat(format) ? "R'G'B'" : "Y'CbCr at limited range") + " holds, and were clipped to it in " + out;
}

}  // namespace tovrangel::tool

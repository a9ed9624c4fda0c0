// The note that tells the user how many samples were clipped to what an
// output holds.
#pragma once

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <string>

namespace tovrangel::tool {

// The note for `clipped` samples beyond what `format`'s codes hold in `out`.
std::string ClippedNote(int64_t clipped, const AVPixFmtDescriptor& format, const std::string& out);
std::string ClippedNote(int64_t clipped, AVPixelFormat format, const std::string& out);

}  // namespace tovrangel::tool

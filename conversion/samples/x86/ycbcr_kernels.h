// The vectorised Y'CbCr passes this build has, one file each, built for its
// instruction set; ConvertYcbcr picks one by its path.
#pragma once

#include <cstdint>

#include "conversion/convert_path.h"
#include "conversion/samples/ycbcr_pass.h"

namespace tovrangel {

struct YcbcrPassCounts {
  int64_t clipped;    // samples clipped, as ConvertYcbcrPlain counts them
  int64_t fallbacks;  // pixels that ConvertYcbcrPlain itself converted
};

// Each converts the row exactly as ConvertYcbcrPlain(route, row, b) does.
using YcbcrVectorPass = YcbcrPassCounts (*)(const YcbcrRoute& route, const YcbcrRow& row, double b);

YcbcrPassCounts ConvertYcbcrSse2(const YcbcrRoute& route, const YcbcrRow& row, double b);
YcbcrPassCounts ConvertYcbcrAvx2(const YcbcrRoute& route, const YcbcrRow& row, double b);
YcbcrPassCounts ConvertYcbcrAvx512(const YcbcrRoute& route, const YcbcrRow& row, double b);

// The pass for `path`, or nullptr for the plain path and for a path this build
// does not have. The processor must run `path`.
YcbcrVectorPass YcbcrPassFor(ConvertPath path);

}  // namespace tovrangel

// The conversion path the tool takes: BestConvertPath(), asked once. Asking
// the processor costs microseconds under a hypervisor, and the tool converts
// each frame in many bands.
#pragma once

#include "conversion/convert_path.h"

namespace tovrangel::tool {

ConvertPath ToolConvertPath();

}  // namespace tovrangel::tool

/*
 * Chooses the conversion path once, on the first call, then returns that choice.
 */
#include "conversion/convert_path.h"

namespace tovrangel {

ConvertPath ToolConvertPath() {
  static const ConvertPath path = BestConvertPath();
  return path;
}

}  // namespace tovrangel

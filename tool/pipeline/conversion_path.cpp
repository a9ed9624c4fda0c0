/*
 * BestConvertPath() runs once, on first call; later calls return the stored result.
 */
#include "tool/pipeline/conversion_path.h"

namespace tovrangel::tool {

ConvertPath ToolConvertPath() {
  static const ConvertPath path = BestConvertPath();
  return path;
}

}  // namespace tovrangel::tool

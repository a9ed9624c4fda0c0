/*
 * Collects the conversion paths that RunnablePath returns unchanged, prints their names, and
 * steers the module through TOVRANGEL_CONVERT_PATH in this process's environment.
 */
#include "host/module_paths.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tovrangel::host {

std::vector<ConvertPath> ModulePaths() {
  std::vector<ConvertPath> paths;
  for (auto path : {ConvertPath::kPlain, ConvertPath::kSse2, ConvertPath::kAvx2}) {
    if (RunnablePath(path) == path) paths.push_back(path);
  }
  return paths;
}

int PrintModulePaths() {
  for (auto path : ModulePaths()) std::printf("%s\n", ConvertPathName(path));
  return 0;
}

void ForcePath(const ConvertPath* path) {
  // For nullptr the value is empty, and _putenv then removes the variable, so the module makes its
  // own choice again.
  _putenv((std::string("TOVRANGEL_CONVERT_PATH=") + (path != nullptr ? ConvertPathName(*path) : "")).c_str());
}

}  // namespace tovrangel::host

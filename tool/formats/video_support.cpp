#include "tool/formats/video_support.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <stdexcept>

namespace tovrangel::tool {
namespace {

// The folder this program was started from, with a slash; only the kernel's
// word counts, not the environment or the command line.
std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  const std::string program(path, static_cast<std::size_t>(length));
  return program.substr(0, program.rfind('/') + 1);
}

const VideoSupport* Load() {
  const std::string folder = ProgramFolder();
  std::string reason = "cannot find the tool's own folder";
  // Beside the tool in its build folder; installed, in the folder the build
  // set for it (../lib/tovrangel, or ../lib/x86_64-linux-gnu/tovrangel).
  for (const std::string& candidate :
       {folder + kVideoModule, folder + TOVRANGEL_MODULE_FROM_TOOL + "/" + kVideoModule}) {
    if (folder.empty()) break;
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      reason = ::dlerror();
      continue;
    }
    using Entry = const VideoSupport* (*)();
    if (auto entry = reinterpret_cast<Entry>(::dlsym(module, kVideoSupportSymbol))) return entry();
    reason = ::dlerror();
  }
  throw std::runtime_error(std::string("cannot load the tool's video support (") + kVideoModule + "): " + reason);
}

}  // namespace

const VideoSupport& LoadVideoSupport() {
  static std::once_flag once;
  static const VideoSupport* support = nullptr;
  std::call_once(once, [] { support = Load(); });
  return *support;
}

}  // namespace tovrangel::tool

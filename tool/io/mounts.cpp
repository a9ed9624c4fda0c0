/*
 * Parses /proc/self/mountinfo into Mount records, and tests a comma-separated option list for one
 * whole option. An unreadable file gives an empty list.
 */
#include "tool/io/mounts.h"

#include <fstream>
#include <sstream>

namespace tovrangel::tool {

std::vector<Mount> Mounts() {
  std::vector<Mount> mounts;
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT_POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER_OPTIONS
    std::istringstream fields(line);
    Mount mount;
    std::string skip, field;
    fields >> skip >> skip >> mount.device >> mount.root >> mount.mount_point;
    // The optional fields vary in number, so they are skipped up to the lone "-" that ends them.
    // The mount source after the type is read and dropped.
    while (fields >> field && field != "-") {
    }
    std::string source;
    fields >> mount.type >> source >> mount.options;
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

bool HasOption(const std::string& options, const std::string& option) {
  // Commas on both sides match whole options only: "ro" is not found in "errors=remount-ro".
  return ("," + options + ",").find("," + option + ",") != std::string::npos;
}

}  // namespace tovrangel::tool

// The file systems mounted in this process's view, from
// /proc/self/mountinfo: what the memory budget reads the control groups
// through, and what tells whether locks reach other machines.
#pragma once

#include <string>
#include <vector>

namespace tovrangel::tool {

struct Mount {
  std::string device;  // MAJOR:MINOR, as st_dev gives it
  std::string root;    // which part of the file system the mount shows
  std::string mount_point;
  std::string type;     // "ext4", "nfs4", "cgroup2"...
  std::string options;  // the file system's own (super) options, comma-separated
};

std::vector<Mount> Mounts();

// True when the comma-separated `options` hold `option` whole.
bool HasOption(const std::string& options, const std::string& option);

}  // namespace tovrangel::tool

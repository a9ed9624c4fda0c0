// One line on what a benchmark ran on: processor, cores, and the fastest
// conversion path the processor and operating system run.
#pragma once

#include <fstream>
#include <string>
#include <thread>

#include "conversion/convert_path.h"

namespace tovrangel::bench {

inline std::string MachineDescription() {
  std::string model = "unknown processor";
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores, fastest path " +
         ConvertPathName(SupportedConvertPath());
}

}  // namespace tovrangel::bench

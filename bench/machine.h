// What a benchmark ran on: processor, cores, the fastest conversion path the
// processor and operating system run, and the instruction sets behind it.
#pragma once

#include <fstream>
#include <sstream>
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

// The instruction sets that matter to the passes, as /proc/cpuinfo lists them.
inline std::string InstructionSets() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("flags", 0) != 0) continue;
    std::string sets;
    std::istringstream flags(line.substr(line.find(':') + 1));
    for (std::string flag; flags >> flag;) {
      if (flag == "pni") flag = "sse3";  // as the kernel calls it
      for (const char* wanted : {"sse2", "sse3", "ssse3", "sse4_1", "sse4_2", "avx", "avx2", "fma", "avx512f"}) {
        if (flag == wanted) sets += (sets.empty() ? "" : " ") + flag;
      }
    }
    return sets;
  }
  return "unknown";
}

}  // namespace tovrangel::bench

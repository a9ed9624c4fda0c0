// The paths a frame pass can take. Every path gives exactly the same bytes;
// they differ in speed and in what the processor must have.
#pragma once

#include <string_view>

namespace tovrangel {

// Pixels a pass converts together, in stages over the whole batch: the powers
// of one stage are independent of each other, so the processor overlaps them,
// and with one array a component the matrices vectorise.
inline constexpr int kPixelBatch = 64;

enum class ConvertPath {
  kPlain,   // the definition: pixel by pixel with the C library's pow
  kSse2,    // vectorised powers, two doubles at a time
  kAvx2,    // four at a time, with fused multiply-add
  kAvx512,  // eight at a time
};

// The fastest path that this processor and operating system run, lowered to
// what the environment variable TOVRANGEL_CONVERT_PATH names (plain, sse2,
// avx2 or avx512) if it is set to one of them. Asks the processor each call.
ConvertPath BestConvertPath();

// BestConvertPath(), asked once in the process: for a caller that converts
// each frame in many bands, since asking the processor costs microseconds
// under a hypervisor. The tool's; in a file of its own (tool_convert_path.cpp),
// so that the module, which never calls it, does not have it.
ConvertPath ToolConvertPath();

// The fastest path the processor and operating system run, whatever the environment says.
ConvertPath SupportedConvertPath();

// `wanted`, or the best one below it that this machine runs.
ConvertPath RunnablePath(ConvertPath wanted);

const char* ConvertPathName(ConvertPath path);
bool ParseConvertPath(std::string_view name, ConvertPath& path);

}  // namespace tovrangel

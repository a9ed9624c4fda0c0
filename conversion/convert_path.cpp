/*
 * Finds the fastest path from CPUID feature bits and from the register state the operating system
 * enables in XCR0. It drops to SSE2 or plain at the first check that fails. RunnablePath caps a
 * request at what Detect finds, and BestConvertPath lets the environment lower that request. Names
 * map to and from paths by their index in kNames.
 */
#include "conversion/convert_path.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <cstdlib>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tovrangel {
namespace {

// The order must match ConvertPath's enumerators, because names and paths are converted by index
// in both directions.
constexpr const char* kNames[] = {"plain", "sse2", "avx2", "avx512"};

#if defined(__i386__) || defined(__x86_64__)
// The processor's features alone are not enough: the operating system must
// save the wider registers on a task switch, which XCR0 tells.
uint64_t EnabledRegisterState() {
  uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (uint64_t{high} << 32) | low;
}

ConvertPath Detect() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(edx & bit_SSE2)) {
    return ConvertPath::kPlain;
  }
  const bool fma = ecx & bit_FMA;
  // xgetbv may be executed only where OSXSAVE is set, so this check must come before
  // EnabledRegisterState.
  if (!(ecx & bit_OSXSAVE) || !(ecx & bit_AVX)) {
    return ConvertPath::kSse2;
  }
  const uint64_t state = EnabledRegisterState();
  constexpr uint64_t kSseAvx = 0x6;  // XMM and YMM state
  if ((state & kSseAvx) != kSseAvx || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
    return ConvertPath::kSse2;
  }
  // The AVX2 pass uses fused multiply-add, so AVX2 without FMA stays on SSE2.
  if (!(ebx & bit_AVX2) || !fma) {
    return ConvertPath::kSse2;
  }
#if defined(__x86_64__)
  constexpr uint64_t kAvx512State = 0xE0;  // opmask, upper halves of ZMM 0-15, ZMM 16-31
  if ((ebx & bit_AVX512F) && (state & kAvx512State) == kAvx512State) {
    return ConvertPath::kAvx512;
  }
#endif
  return ConvertPath::kAvx2;
}
#else
ConvertPath Detect() { return ConvertPath::kPlain; }
#endif

}  // namespace

ConvertPath SupportedConvertPath() { return Detect(); }

ConvertPath RunnablePath(ConvertPath wanted) {
  const ConvertPath supported = Detect();
  // This relies on the enumerators rising with capability. On an AVX2 machine, kAvx512 gives kAvx2
  // and kSse2 gives kSse2.
  return wanted < supported ? wanted : supported;
}

ConvertPath BestConvertPath() {
  ConvertPath wanted = ConvertPath::kAvx512;
  if (const char* name = std::getenv("TOVRANGEL_CONVERT_PATH"); name != nullptr) {
    // An unrecognised name leaves wanted at kAvx512, because ParseConvertPath writes path only on
    // a match.
    ParseConvertPath(name, wanted);
  }
  return RunnablePath(wanted);
}

const char* ConvertPathName(ConvertPath path) { return kNames[static_cast<int>(path)]; }

bool ParseConvertPath(std::string_view name, ConvertPath& path) {
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (name == kNames[i]) {
      path = static_cast<ConvertPath>(i);
      return true;
    }
  }
  return false;
}

}  // namespace tovrangel

#include "plugin/fp_environment.h"

namespace tovrangel::plugin {
namespace {

// Round to nearest, 64-bit significand, all six exceptions masked.
constexpr uint16_t kX87Control = 0x037F;
// Round to nearest, all exceptions masked, no flush-to-zero, no denormals-are-zero.
constexpr uint32_t kMxcsr = 0x1F80;

}  // namespace

FilterFpEnvironment::FilterFpEnvironment() {
  const uint16_t control = kX87Control;
  const uint32_t mxcsr = kMxcsr;
  // FNSTENV also masks every x87 exception, so nothing can trap between here
  // and loading our own control word; FNCLEX drops the host's pending flags.
  __asm__ volatile(
      "fnstenv %0\n\t"
      "stmxcsr %1\n\t"
      "fnclex\n\t"
      "fldcw %2\n\t"
      "ldmxcsr %3"
      : "=m"(host_x87_), "=m"(host_mxcsr_)
      : "m"(control), "m"(mxcsr)
      : "memory");
}

FilterFpEnvironment::~FilterFpEnvironment() {
  __asm__ volatile(
      "fldenv %0\n\t"
      "ldmxcsr %1"
      :
      : "m"(host_x87_), "m"(host_mxcsr_)
      : "memory");
}

}  // namespace tovrangel::plugin

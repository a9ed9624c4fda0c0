#include "plugin/fp_environment.h"

namespace tovrangel::plugin {

FilterFpEnvironment::FilterFpEnvironment() {
  const uint16_t control = kFilterX87Control;
  const uint32_t mxcsr = kFilterMxcsr;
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

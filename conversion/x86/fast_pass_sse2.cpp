// The vectorised pass with SSE2, which every x86 target has. Its curves take
// TableKernel: without fused multiply-add, PowerKernel's long chains of
// dependent operations keep the processor waiting, and the table's short ones
// make the pass more than twice as fast (bench/module_estimate.sh).
#include "conversion/x86/fast_pass_entry.h"

namespace tovrangel {

extern const FastPassEntry kSse2Pass = MakeFastPassEntry<Sse2, TableKernel<Sse2>>();

}  // namespace tovrangel

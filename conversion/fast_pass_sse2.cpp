// The vectorised pass with SSE2, which every x86 target has.
#include "conversion/fast_pass_entry.h"

namespace tovrangel {

extern const FastPassEntry kSse2Pass = MakeFastPassEntry<Sse2>();

}  // namespace tovrangel

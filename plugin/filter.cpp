// The module the host loads: its one export, the filter table, and the two
// callbacks the host reaches through the table.
#include "conversion/convert_frame.h"
#include "plugin/fp_environment.h"
#include "plugin/host_records.h"

namespace tovrangel::plugin {
namespace {

extern "C" int InitFilter(void* /*filter*/) { return 1; }

// Windows promises a 32-bit caller's stack only 4-byte alignment; the vector
// code needs more, so the callback aligns it on entry.
extern "C" __attribute__((force_align_arg_pointer)) int ProcessFrame(void* /*filter*/, FrameInfo* frame) {
  if (frame == nullptr || frame->pixels == nullptr) return 1;
  const FilterFpEnvironment environment;
  ConvertFrame(frame->pixels, frame->width, frame->height, frame->pitch);
  return 1;
}

constexpr char kName[] = "Tovrangel";
constexpr char kInformation[] = "Tovrangel by quorvand";

// In writable data, as the host expects; the module itself never writes it.
// The filter has no track bars, so their four array pointers are null.
constinit FilterTable table = {
    .flags = kFlagHasInformation,
    .window_width = 0,
    .window_height = 0,
    .name = kName,
    .track_count = 0,
    .track_names = nullptr,
    .track_defaults = nullptr,
    .track_minimums = nullptr,
    .track_maximums = nullptr,
    .check_count = 0,
    .check_names = nullptr,
    .check_defaults = nullptr,
    .process = ProcessFrame,
    .init = InitFilter,
    .unused_56 = {},
    .information = kInformation,
    .unused_88 = {},
};

}  // namespace
}  // namespace tovrangel::plugin

// Exported by its plain name through tovrangel.def. It takes no arguments, so
// callers that expect either of the platform's calling conventions are served.
extern "C" tovrangel::plugin::FilterTable* GetFilterTable() { return &tovrangel::plugin::table; }

// The two records the host and the module exchange, laid out byte for byte
// as the host defines them for 32-bit Windows: every pointer and integer is
// 32 bits wide and little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "conversion/yc_pixel.h"

namespace tovrangel::plugin {

// The host's per-frame record. The module reads these four fields only; the
// host's record goes on past them, and the gaps hold fields of its own.
struct FrameInfo {
  uint32_t host_field_0;
  YcPixel* pixels;  // first pixel of the frame, edited in place
  uint32_t host_field_8;
  int32_t width;   // pixels a row to convert
  int32_t height;  // rows
  int32_t pitch;   // pixels from the start of one row to the start of the next
};

using InitCallback = int (*)(void* filter);
using ProcessCallback = int (*)(void* filter, FrameInfo* frame);

// The filter's description, read by the host through GetFilterTable().
struct FilterTable {
  uint32_t flags;
  int32_t window_width;
  int32_t window_height;
  const char* name;
  int32_t track_count;
  const char* const* track_names;
  const int32_t* track_defaults;
  const int32_t* track_minimums;
  const int32_t* track_maximums;
  int32_t check_count;
  const char* const* check_names;
  const int32_t* check_defaults;
  ProcessCallback process;
  InitCallback init;
  uint32_t unused_56[7];
  const char* information;
  uint32_t unused_88[13];
};

// Announces the information string at offset 84.
inline constexpr uint32_t kFlagHasInformation = 0x00040000;

static_assert(sizeof(void*) == 4, "the host's records are those of 32-bit Windows");
static_assert(offsetof(FrameInfo, pixels) == 4);
static_assert(offsetof(FrameInfo, width) == 12);
static_assert(offsetof(FrameInfo, height) == 16);
static_assert(offsetof(FrameInfo, pitch) == 20);
static_assert(sizeof(FilterTable) == 140);
static_assert(offsetof(FilterTable, flags) == 0);
static_assert(offsetof(FilterTable, window_width) == 4);
static_assert(offsetof(FilterTable, window_height) == 8);
static_assert(offsetof(FilterTable, name) == 12);
static_assert(offsetof(FilterTable, track_count) == 16);
static_assert(offsetof(FilterTable, track_names) == 20);
static_assert(offsetof(FilterTable, track_defaults) == 24);
static_assert(offsetof(FilterTable, track_minimums) == 28);
static_assert(offsetof(FilterTable, track_maximums) == 32);
static_assert(offsetof(FilterTable, check_count) == 36);
static_assert(offsetof(FilterTable, check_names) == 40);
static_assert(offsetof(FilterTable, check_defaults) == 44);
static_assert(offsetof(FilterTable, process) == 48);
static_assert(offsetof(FilterTable, init) == 52);
static_assert(offsetof(FilterTable, unused_56) == 56);
static_assert(offsetof(FilterTable, information) == 84);
static_assert(offsetof(FilterTable, unused_88) == 88);

}  // namespace tovrangel::plugin

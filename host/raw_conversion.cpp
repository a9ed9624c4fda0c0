/*
 * Streams raw frames from one file through the module's ProcessFrame into another. Each frame is
 * read into a padded buffer whose rows sit `pitch` pixels apart. ConvertRawFrames snapshots the
 * filter table, calls InitFilter once, then repeats ReadFrame, CallProcess and WriteFrame until
 * the input ends, and compares the table with its snapshot after the last frame.
 */
#include "host/raw_conversion.h"

#include <cstdio>
#include <vector>

#include "host/fail.h"
#include "host/records.h"

namespace tovrangel::host {
namespace {

// Sizes here are positive: the arguments are checked before.
std::size_t Values(int32_t pixels) { return static_cast<std::size_t>(pixels) * kValuesPerPixel; }

// Reads one frame into `buffer`, padded around it; false at the end of the input.
bool ReadFrame(std::FILE* in, const RawOptions& o, int32_t pitch, int frame, std::vector<int16_t>& buffer) {
  // Rebuilt from PaddedBuffer for every frame, so nothing from the previous frame carries over
  // into this one.
  buffer = PaddedBuffer(buffer.size());
  for (int32_t y = 0; y < o.height; ++y) {
    const std::size_t got = std::fread(&buffer[y * Values(pitch)], 2, Values(o.width), in);
    // No values at the first row means the input ended between frames; a short read anywhere else
    // fails.
    if (got == 0 && y == 0) return false;
    if (got != Values(o.width)) Fail("input ends inside frame " + std::to_string(frame));
  }
  return true;
}

void WriteFrame(std::FILE* out, const RawOptions& o, int32_t pitch, const std::vector<int16_t>& buffer) {
  for (int32_t y = 0; y < o.height; ++y) {
    const int16_t* line = &buffer[y * Values(pitch)];
    // The values from the width up to the pitch must still equal PaddingAt before the row's width
    // is written out.
    for (std::size_t i = Values(o.width); i < Values(pitch); ++i) {
      if (line[i] != PaddingAt(i)) Fail("the module wrote past the width of row " + std::to_string(y));
    }
    if (std::fwrite(line, 2, Values(o.width), out) != Values(o.width)) Fail("cannot write " + o.out);
  }
}

}  // namespace

int ConvertRawFrames(const Module& module, const RawOptions& o) {
  // A pitch of 0 packs the rows: width 100 gives pitch 100.
  const int32_t pitch = o.pitch > 0 ? o.pitch : o.width;
  if (pitch < o.width) Fail("--pitch must be at least the width");
  std::FILE* in = std::fopen(o.in.c_str(), "rb");
  if (in == nullptr) Fail("cannot read " + o.in);
  std::FILE* out = std::fopen(o.out.c_str(), "wb");
  if (out == nullptr) Fail("cannot write " + o.out);

  const TableImage table_before = CopyTable(module.table);
  if (CallInit(module, o.fp) != 1) Fail("InitFilter did not return 1");
  std::vector<int16_t> buffer(Values(pitch) * o.height);
  for (int frame = 1; ReadFrame(in, o, pitch, frame, buffer); ++frame) {
    if (CallProcess(module, o.fp, {buffer.data(), o.width, o.height, pitch}) != 1) {
      Fail("ProcessFrame did not return 1");
    }
    WriteFrame(out, o, pitch, buffer);
  }
  if (CopyTable(module.table) != table_before) Fail("the filter table changed");
  std::fclose(in);
  return std::fclose(out) == 0 ? 0 : 1;
}

}  // namespace tovrangel::host

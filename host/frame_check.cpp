/*
 * Runs the checks that need no real pictures, printing "ok" or "FAILED" per check and counting
 * failures. CheckFrames first confirms that GetFilterTable keeps returning the same address, then
 * snapshots the table and calls InitFilter. It then checks frames that must be left alone and a
 * small frame under non-default control words and misaligned stacks, and finally compares the
 * table with the snapshot. The calls go through module_call, which itself stops the program if the
 * module changes the control words or the frame record.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "host/checks.h"
#include "host/module_call.h"
#include "host/records.h"

namespace tovrangel::host {
namespace {

// One counter for all checks; it decides the exit status of CheckFrames.
int failures = 0;

void Expect(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  // The bool adds 0 or 1.
  failures += !ok;
}

// A 4x3 frame in a buffer of pitch 6, padding between and after the rows.
constexpr int32_t kWidth = 4;
constexpr int32_t kHeight = 3;
// Pitch 6 leaves 2 padding pixels after each row's 4, so the buffer holds 6 * 3 * 3 = 54 values.
constexpr int32_t kPitch = 6;

std::vector<int16_t> SmallFrame() {
  // The whole buffer starts as the padding pattern; the loop below then overwrites only the 4x3
  // pixels.
  std::vector<int16_t> buffer = PaddedBuffer(std::size_t{kPitch} * kHeight * kValuesPerPixel);
  for (int row = 0; row < kHeight; ++row) {
    for (int x = 0; x < kWidth; ++x) {
      // For row 1, column 2, the index is (1 * 6 + 2) * 3 = 24.
      int16_t* p = &buffer[(row * kPitch + x) * kValuesPerPixel];
      // Luma runs from 500 to 2800, cb from -300 to 300, and cr from 400 down to -100, all
      // distinct per row or column, so a conversion is sure to change some value.
      p[0] = static_cast<int16_t>(500 + 300 * x + 700 * row);
      p[1] = static_cast<int16_t>(-300 + 200 * x);
      p[2] = static_cast<int16_t>(400 - 250 * row);
    }
  }
  return buffer;
}

bool InSmallFrame(std::size_t index) {
  const std::size_t pixel = index / kValuesPerPixel;
  // Value 24 is pixel 8, column 2, row 1, inside the frame. Value 13 is pixel 4, column 4, which
  // is padding.
  return pixel % kPitch < kWidth && pixel / kPitch < kHeight;
}

// ProcessFrame must return 1 and touch nothing.
void CheckNothingToConvert(const Module& module) {
  std::vector<int16_t> buffer = SmallFrame();
  // Comparing the whole buffer also catches writes into the padding.
  const std::vector<int16_t> original = buffer;
  const struct {
    bool null_pixels;
    int32_t width, height;
    const char* what;
  } cases[] = {
      {false, kWidth, 0, "height 0"},
      {false, 0, kHeight, "width 0"},
      {false, kWidth, -1, "height -1"},
      {false, -kWidth, kHeight, "width -4"},
      {true, kWidth, kHeight, "null pixel pointer, 4x3"},
  };
  for (const auto& c : cases) {
    // The pitch stays 6 in every case, so only the field under test is degenerate.
    const Frame frame{c.null_pixels ? nullptr : buffer.data(), c.width, c.height, kPitch};
    const int result = CallProcess(module, kInitialFpState, frame);
    Expect(result == 1 && buffer == original, std::string(c.what) + ": returns 1, buffer untouched");
  }
  // This passes a null record pointer rather than a record with a null pixel pointer.
  Expect(CallProcessWithoutRecord(module, kInitialFpState) == 1, "null frame record: returns 1");
}

void CheckSmallFrame(const Module& module) {
  const std::vector<int16_t> original = SmallFrame();
  std::vector<int16_t> buffer = original;
  // 53-bit precision rounding toward zero, in both units, differs from the initial state, so the
  // module cannot rely on the host's defaults.
  const FpState host_fp{x86::X87Control(x86::X87Precision::k53, x86::Rounding::kTowardZero),
                        x86::Mxcsr(x86::Rounding::kTowardZero)};
  const int result = CallProcess(module, host_fp, {buffer.data(), kWidth, kHeight, kPitch});
  Expect(result == 1, "ProcessFrame returns 1 (host at 53-bit, toward zero)");
  bool padding_kept = true;
  bool converted = false;
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    // Converted needs just one changed value inside the frame; padding_kept needs every padding
    // value unchanged.
    if (InSmallFrame(i)) converted |= buffer[i] != original[i];
    else padding_kept &= buffer[i] == original[i];
  }
  Expect(converted, "the frame was converted");
  Expect(padding_kept, "the pixels between width and pitch are untouched");

  // The aligned call's output is the reference; each misaligned call must reproduce it exactly.
  const std::vector<int16_t> converted_frame = buffer;
  // Offsets of 4, 8 and 12 bytes are the three ways a 4-byte-aligned stack can miss a 16-byte
  // boundary.
  for (unsigned offset : {4u, 8u, 12u}) {
    buffer = original;
    const int offset_result = CallProcess(module, host_fp, {buffer.data(), kWidth, kHeight, kPitch}, offset);
    Expect(offset_result == 1 && buffer == converted_frame,
           "called with the stack " + std::to_string(offset) + " bytes off 16-byte alignment: the same frame");
  }
}

}  // namespace

int CheckFrames(const Module& module) {
  // The two calls are compared against the address returned at load time, so repeated calls must
  // agree with it.
  Expect(module.get_table() == module.table && module.get_table() == module.table,
         "GetFilterTable gives the same address every call");
  // The snapshot is taken before InitFilter, so a write into the table by either InitFilter or
  // ProcessFrame shows up.
  const TableImage table_before = CopyTable(module.table);
  Expect(CallInit(module, kInitialFpState) == 1, "InitFilter returns 1");
  CheckNothingToConvert(module);
  CheckSmallFrame(module);
  Expect(CopyTable(module.table) == table_before, "the filter table is unchanged after processing");
  std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks FAILED");
  // The exit status is 0 only when the counter stayed at zero.
  return failures == 0 ? 0 : 1;
}

}  // namespace tovrangel::host

/*
 * Prints the filter table one 4-byte slot a line, at offsets 0 to 136, describing the slots for
 * the two strings and the two functions when they hold a nonzero address, and showing every other
 * slot in hexadecimal.
 */
#include <cstdio>
#include <string>

#include "host/checks.h"
#include "host/records.h"

namespace tovrangel::host {
namespace {

bool IsStringSlot(int offset) { return offset == kTableFilterName || offset == kTableInformation; }
bool IsFunctionSlot(int offset) { return offset == kTableProcess || offset == kTableInit; }

std::string Describe(const Module& module, int offset, uint32_t value) {
  // A zero in a string or function slot is printed as 0x00000000, not as a pointer outside the
  // module.
  if (value != 0 && (IsStringSlot(offset) || IsFunctionSlot(offset))) {
    if (!InModule(module, value)) return "pointer outside the module";
    if (IsFunctionSlot(offset)) return "function in the module";
    // Only a string slot found inside the module is read as text.
    return std::string("string \"") + reinterpret_cast<const char*>(static_cast<uintptr_t>(value)) + "\"";
  }
  char text[16];
  // "0x" and eight digits take 10 of the 16 bytes, leaving room for the terminator.
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

}  // namespace

int PrintTable(const Module& module) {
  for (int offset = 0; offset < kTableBytes; offset += kSlotBytes) {
    std::printf("%3d: %s\n", offset, Describe(module, offset, ReadSlot(module.table, offset)).c_str());
  }
  return 0;
}

}  // namespace tovrangel::host

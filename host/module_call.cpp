/*
 * Makes the calls into the module through its table and checks the module's behaviour around them.
 * Function addresses come from the table's 32-bit slots. Each call loads the requested x87 control
 * word and MXCSR, registers the function name for fault reports, restores the host's own words
 * afterwards, and stops the program if the module left different ones. ProcessFrame receives a
 * record built from a Frame, with every other slot set to kJunk, and the record must come back
 * unchanged.
 */
#include "host/module_call.h"

#include <array>
#include <cstdio>

#include "host/fail.h"
#include "host/records.h"

extern "C" int CallWithStackOffset(int (*process)(void*, void*), void* filter, void* frame, unsigned offset);

namespace tovrangel::host {
namespace {

using InitFunction = int (*)(void*);
using ProcessFunction = int (*)(void*, void*);

// This value fills every slot of the frame record apart from the four frame fields.
constexpr uint32_t kJunk = 0xDEADBEEF;
// The filter object is the host's own; the module must not read it.
constexpr uintptr_t kFilterObject = 0xBAADF00D;

using FrameRecord = std::array<uint32_t, kFrameRecordBytes / kSlotBytes>;

FpState ReadFpState() {
  FpState s{};
  // fnstcw stores the x87 control word and stmxcsr stores MXCSR, both without side effects on the
  // units.
  __asm__ volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(s.x87), "=m"(s.mxcsr));
  return s;
}

void WriteFpState(const FpState& s) { __asm__ volatile("fldcw %0\n\tldmxcsr %1" : : "m"(s.x87), "m"(s.mxcsr)); }

// `call`, a call into the module's `function`, under `fp`.
template <typename F>
int UnderFpState(FpState fp, const char* function, F call) {
  const FpState saved = ReadFpState();
  WriteFpState(fp);
  const int result = CallModuleFunction(function, "", call);
  // The state is read before restoring, since restoring would hide what the module left behind.
  const FpState after = ReadFpState();
  // The host's own words are restored before Fail, so the report itself runs under them.
  WriteFpState(saved);
  if (after.x87 != fp.x87 || after.mxcsr != fp.mxcsr) {
    char text[160];
    std::snprintf(text, sizeof text, "the module changed the host's control words: x87 %04X -> %04X, MXCSR %08lX -> %08lX",
                  fp.x87, after.x87, static_cast<unsigned long>(fp.mxcsr), static_cast<unsigned long>(after.mxcsr));
    Fail(text);
  }
  return result;
}

template <typename Function>
Function TableFunction(const Module& module, int offset) {
  // The slot's 32-bit value is widened through uintptr_t to a function pointer.
  return reinterpret_cast<Function>(static_cast<uintptr_t>(ReadSlot(module.table, offset)));
}

int CallProcessOnRecord(const Module& module, FpState fp, void* record, unsigned stack_offset) {
  const auto process = TableFunction<ProcessFunction>(module, kTableProcess);
  // The filter argument is this fixed value, never a real object.
  void* const filter = reinterpret_cast<void*>(kFilterObject);
  return UnderFpState(fp, "ProcessFrame", [&] { return CallWithStackOffset(process, filter, record, stack_offset); });
}

FrameRecord MakeFrameRecord(const Frame& frame) {
  FrameRecord record;
  // The record is filled first, so the four writes below leave junk in every other slot.
  record.fill(kJunk);
  WriteSlot(record.data(), kFramePixels, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(frame.pixels)));
  WriteSlot(record.data(), kFrameWidth, static_cast<uint32_t>(frame.width));
  WriteSlot(record.data(), kFrameHeight, static_cast<uint32_t>(frame.height));
  WriteSlot(record.data(), kFramePitch, static_cast<uint32_t>(frame.pitch));
  return record;
}

}  // namespace

int CallInit(const Module& module, FpState fp) {
  const auto init = TableFunction<InitFunction>(module, kTableInit);
  // InitFilter receives a null argument.
  return UnderFpState(fp, "InitFilter", [&] { return init(nullptr); });
}

int CallProcess(const Module& module, FpState fp, const Frame& frame, unsigned stack_offset) {
  FrameRecord record = MakeFrameRecord(frame);
  // The copy lets the check catch a write anywhere in the record, junk slots included.
  const FrameRecord handed_over = record;
  const int result = CallProcessOnRecord(module, fp, record.data(), stack_offset);
  if (record != handed_over) Fail("the module wrote into the host's frame record");
  return result;
}

int CallProcessWithoutRecord(const Module& module, FpState fp) {
  // No stack offset and a null record.
  return CallProcessOnRecord(module, fp, nullptr, 0);
}

}  // namespace tovrangel::host

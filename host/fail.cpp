/*
 * Stops the program with one line on standard error and exit status 1, both when a check fails and
 * when an exception is raised inside the process. Fail first hands its words to a registered
 * report function, if there is one, then flushes stdout, prints, and exits. FailOnFault installs
 * an unhandled-exception filter that turns the exception record into words: the code, its name,
 * the address and the module holding it. It then routes them through Fail, naming the module
 * function the faulting thread had registered with SetModuleFunction.
 */
#include "host/fail.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "host/module_file.h"

namespace tovrangel::host {
namespace {

// This stays null until FailEndsReport sets it; from then on, Fail calls it before printing.
void (*report_failure)(const std::string&, const std::string&) = nullptr;

struct ModuleFunction {
  const char* function = nullptr;
  const char* remedy = "";
};
// Per thread, so that threads calling into the module at once each report their own call. A null
// function means the fault came from the host's own code.
thread_local ModuleFunction module_function;

struct ExceptionWords {
  DWORD code;
  const char* words;
};

// The exceptions a filter can raise, in words.
constexpr ExceptionWords kExceptionWords[] = {
    {EXCEPTION_ACCESS_VIOLATION, "an access violation: memory that is not there or not to be written"},
    {EXCEPTION_BREAKPOINT, "a breakpoint"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "an instruction this processor does not have"},
    {EXCEPTION_PRIV_INSTRUCTION, "an instruction only Windows itself may run"},
    {EXCEPTION_STACK_OVERFLOW, "a stack overflow"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "an integer division by zero"},
    {EXCEPTION_IN_PAGE_ERROR, "a part of a file that could not be read"},
};

// The x87's and SSE's (several at once), only under control words that unmask them.
bool IsFloatingPoint(DWORD code) {
  // Covers the range of floating-point codes from denormal operand to underflow, plus the two
  // codes SSE raises for several faults at once.
  return (code >= EXCEPTION_FLT_DENORMAL_OPERAND && code <= EXCEPTION_FLT_UNDERFLOW) ||
         code == STATUS_FLOAT_MULTIPLE_FAULTS || code == STATUS_FLOAT_MULTIPLE_TRAPS;
}

const char* ExceptionName(DWORD code) {
  for (const ExceptionWords& e : kExceptionWords) {
    if (e.code == code) return e.words;
  }
  // The table is searched first; floating-point codes get a generic floating-point name, and
  // anything else gets a plain "an exception".
  return IsFloatingPoint(code) ? "a floating-point exception" : "an exception";
}

// The file name of the module that holds `address`.
std::string ModuleAt(const void* address) {
  HMODULE module = nullptr;
  char path[MAX_PATH];
  // FROM_ADDRESS treats the pointer as an address inside a module. UNCHANGED_REFCOUNT looks the
  // module up without adding a reference that would need releasing.
  const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!GetModuleHandleExA(flags, static_cast<const char*>(address), &module)) return "no module";
  const DWORD length = GetModuleFileNameA(module, path, sizeof path);
  // Zero means the call failed. A length equal to the buffer size means the path did not fit.
  if (length == 0 || length >= sizeof path) return "a module";
  return FileName(path);
}

LONG WINAPI ReportFault(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  char where[256];
  std::snprintf(where, sizeof where, "(exception 0x%08lX, %s, at 0x%08lX in %s)",
                static_cast<unsigned long>(record.ExceptionCode), ExceptionName(record.ExceptionCode),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(record.ExceptionAddress)),
                ModuleAt(record.ExceptionAddress).c_str());
  // Fail never returns, so when no module function is set, only the first Fail runs.
  const ModuleFunction call = module_function;
  if (call.function == nullptr) Fail(std::string("the check faulted ") + where);
  Fail(std::string("the module faulted in ") + call.function + " " + where, call.remedy);
}

}  // namespace

void Fail(const std::string& what, const std::string& remedy) {
  if (report_failure != nullptr) report_failure(what, remedy);
  // Flushing first keeps the check lines already printed ahead of the error line on a shared
  // console.
  std::fflush(stdout);
  // With no remedy the line ends after `what`, without a dangling ": ".
  std::fprintf(stderr, "tovrangel-check: %s%s%s\n", what.c_str(), remedy.empty() ? "" : ": ", remedy.c_str());
  std::exit(1);
}

void FailEndsReport(void (*report)(const std::string&, const std::string&)) { report_failure = report; }

void FailOnFault() { SetUnhandledExceptionFilter(ReportFault); }

// Passing null clears the function, as CallModuleFunction does once the call has returned.
void SetModuleFunction(const char* function, const char* remedy) { module_function = {function, remedy}; }

}  // namespace tovrangel::host

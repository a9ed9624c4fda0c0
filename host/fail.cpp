#include "host/fail.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace tovrangel::host {
namespace {

void (*report_failure)(const std::string&, const std::string&) = nullptr;

struct ModuleFunction {
  const char* function = nullptr;
  const char* remedy = "";
};
thread_local ModuleFunction module_function;

struct ExceptionWords {
  DWORD code;
  const char* words;
};

// The exceptions a filter can raise, in words; the floating-point ones only
// under control words that unmask them.
constexpr ExceptionWords kExceptionWords[] = {
    {EXCEPTION_ACCESS_VIOLATION, "an access violation: memory that is not there or not to be written"},
    {EXCEPTION_BREAKPOINT, "a breakpoint"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "an instruction this processor does not have"},
    {EXCEPTION_PRIV_INSTRUCTION, "an instruction only Windows itself may run"},
    {EXCEPTION_STACK_OVERFLOW, "a stack overflow"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "an integer division by zero"},
    {EXCEPTION_IN_PAGE_ERROR, "a part of a file that could not be read"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "a floating-point exception"},
    {EXCEPTION_FLT_INVALID_OPERATION, "a floating-point exception"},
    {EXCEPTION_FLT_OVERFLOW, "a floating-point exception"},
    {EXCEPTION_FLT_UNDERFLOW, "a floating-point exception"},
    {EXCEPTION_FLT_INEXACT_RESULT, "a floating-point exception"},
    {EXCEPTION_FLT_DENORMAL_OPERAND, "a floating-point exception"},
    {EXCEPTION_FLT_STACK_CHECK, "a floating-point exception"},
    {0xC00002B4, "a floating-point exception"},  // several at once, from SSE
    {0xC00002B5, "a floating-point exception"},
};

const char* ExceptionName(DWORD code) {
  for (const ExceptionWords& e : kExceptionWords) {
    if (e.code == code) return e.words;
  }
  return "an exception";
}

// The file name of the module that holds `address`.
std::string ModuleAt(const void* address) {
  HMODULE module = nullptr;
  char path[MAX_PATH];
  const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!GetModuleHandleExA(flags, static_cast<const char*>(address), &module)) return "no module";
  const DWORD length = GetModuleFileNameA(module, path, sizeof path);
  if (length == 0 || length >= sizeof path) return "a module";
  const std::string name(path, length);
  return name.substr(name.find_last_of("\\/") + 1);
}

LONG WINAPI ReportFault(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  char text[96];
  std::snprintf(text, sizeof text, "exception 0x%08lX, ", static_cast<unsigned long>(record.ExceptionCode));
  std::string where(text);
  std::snprintf(text, sizeof text, ", at 0x%08lX in ",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(record.ExceptionAddress)));
  where += ExceptionName(record.ExceptionCode) + std::string(text) + ModuleAt(record.ExceptionAddress);
  const ModuleFunction call = module_function;
  if (call.function == nullptr) Fail("the check faulted (" + where + ")");
  Fail(std::string("the module faulted in ") + call.function + " (" + where + ")", call.remedy);
}

}  // namespace

void Fail(const std::string& what, const std::string& remedy) {
  if (report_failure != nullptr) report_failure(what, remedy);
  std::fflush(stdout);
  std::fprintf(stderr, "tovrangel-check: %s%s%s\n", what.c_str(), remedy.empty() ? "" : ": ", remedy.c_str());
  std::exit(1);
}

void FailEndsReport(void (*report)(const std::string&, const std::string&)) { report_failure = report; }

void FailOnFault() { SetUnhandledExceptionFilter(ReportFault); }

void SetModuleFunction(const char* function, const char* remedy) { module_function = {function, remedy}; }

}  // namespace tovrangel::host

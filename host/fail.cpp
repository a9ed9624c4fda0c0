#include "host/fail.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace tovrangel::host {
namespace {

LONG WINAPI ReportFault(EXCEPTION_POINTERS* exception) {
  char text[96];
  std::snprintf(text, sizeof text, "fault: exception 0x%08lX at 0x%08lX",
                static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(exception->ExceptionRecord->ExceptionAddress)));
  Fail(text);
}

}  // namespace

void Fail(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "tovrangel-check: %s\n", message.c_str());
  std::exit(1);
}

void FailOnFault() { SetUnhandledExceptionFilter(ReportFault); }

}  // namespace tovrangel::host

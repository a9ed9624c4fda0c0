// How the stand-in host stops when something does not hold: one line on
// standard error and exit status 1, also when the module faults.
#pragma once

#include <string>

namespace tovrangel::host {

// `what` went wrong; `remedy`, if given, what the user can do about it.
[[noreturn]] void Fail(const std::string& what, const std::string& remedy = "");

// From here on, Fail hands what went wrong and the remedy to `report` (the
// report's last line) before it stops.
void FailEndsReport(void (*report)(const std::string& what, const std::string& remedy));

// From here on, a fault anywhere in the process (an access violation in the
// module) ends it through Fail, after what was printed so far, instead of
// reaching Wine's debugger.
void FailOnFault();

// The module's function this thread is in, for the words of a fault: set
// around each call into the module, with what to do if that call faults.
void SetModuleFunction(const char* function, const char* remedy = "");

template <typename Call>
auto CallModuleFunction(const char* function, const char* remedy, Call call) {
  SetModuleFunction(function, remedy);
  const auto result = call();
  SetModuleFunction(nullptr);
  return result;
}

}  // namespace tovrangel::host

// How the stand-in host stops when something does not hold: one line on
// standard error and exit status 1, also when the module faults.
#pragma once

#include <string>

namespace tovrangel::host {

[[noreturn]] void Fail(const std::string& message);

// From here on, a fault anywhere in the process (an access violation in the
// module) ends it through Fail, after what was printed so far, instead of
// reaching Wine's debugger.
void FailOnFault();

}  // namespace tovrangel::host

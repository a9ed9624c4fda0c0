// What the tool says on standard error: one line an error or a note, of plain
// characters whatever file names hold.
#pragma once

#include <string>
#include <vector>

#include "tool/io/failure.h"

namespace tovrangel::tool {

// Prints the error; returns the exit status for its class.
int Fail(FailureClass failure_class, const std::string& message);

// Prints what the user should know about a result, once it is complete, so
// that a failed run says only why it failed; returns the exit status 0.
int Succeed(const std::vector<std::string>& notes);

// Prints a line of the tool's own, neither an error nor a note: what a batch
// did with a file.
void Say(const std::string& line);

}  // namespace tovrangel::tool

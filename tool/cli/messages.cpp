/*
 * Prints the tool's three kinds of standard-error line, each prefixed with "tovrangel:" and passed
 * through EscapeControls first; Fail hands back its failure class as the exit status and Succeed
 * always hands back 0.
 */
#include "tool/cli/messages.h"

#include <cstdio>

#include "tool/io/escape.h"

namespace tovrangel::tool {

int Fail(FailureClass failure_class, const std::string& message) {
  std::fprintf(stderr, "tovrangel: error: %s\n", EscapeControls(message).c_str());
  return static_cast<int>(failure_class);
}

int Succeed(const std::vector<std::string>& notes) {
  for (const std::string& note : notes) std::fprintf(stderr, "tovrangel: note: %s\n", EscapeControls(note).c_str());
  return 0;
}

void Say(const std::string& line) { std::fprintf(stderr, "tovrangel: %s\n", EscapeControls(line).c_str()); }

}  // namespace tovrangel::tool

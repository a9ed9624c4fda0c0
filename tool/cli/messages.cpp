#include "tool/cli/messages.h"

#include <cstdio>

#include "tool/io/escape.h"

namespace tovrangel::tool {

int Fail(const std::string& message) {
  std::fprintf(stderr, "tovrangel: error: %s\n", EscapeControls(message).c_str());
  return 1;
}

int Succeed(const std::vector<std::string>& notes) {
  for (const std::string& note : notes) std::fprintf(stderr, "tovrangel: note: %s\n", EscapeControls(note).c_str());
  return 0;
}

}  // namespace tovrangel::tool

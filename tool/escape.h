// Text that reaches the terminal: file names may hold newlines and escape
// sequences, which must neither break a message into lines nor drive the
// terminal.
#pragma once

#include <string>
#include <string_view>

namespace tovrangel::tool {

// `text` with every control character written as a C escape (\n, \t, \x1b...)
// and a backslash doubled, so that it shows as one line of plain characters.
std::string EscapeControls(std::string_view text);

}  // namespace tovrangel::tool

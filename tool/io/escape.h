// Text that reaches the terminal: file names may hold newlines and escape
// sequences, which must neither break a message into lines nor drive the
// terminal.
#pragma once

#include <string>
#include <string_view>

namespace tovrangel::tool {

// `text` with every control character, C0 or C1, and every byte that is no
// part of a UTF-8 character written as a C escape (\n, \t, \x1b, \xc2\x9b...)
// and a backslash doubled, so that it shows as one line of plain characters.
std::string EscapeControls(std::string_view text);

// `text` as the inside of a JSON string: quotes, backslashes and control
// characters escaped, and a byte that is no part of a UTF-8 character written
// as the lone surrogate \udcXX, from which Python's surrogateescape (and
// os.fsencode) gets the file name's bytes back.
std::string EscapeJson(std::string_view text);

}  // namespace tovrangel::tool

// The manual page, tovrangel(1), in roff, from the tool's help.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "packaging/docs/help_text.h"

namespace tovrangel::docs {

// What the help does not say: the files an installed tool uses, each with a line on what it is for.
using InstalledFiles = std::vector<std::pair<std::string, std::string>>;

std::string ManPage(const ToolHelp& tool, const std::string& date, const InstalledFiles& files);

}  // namespace tovrangel::docs

// Shell completion for the tool, from its help: options, the values an option
// lists as {a,b,c}, subcommands, and file names where the tool takes files.
#pragma once

#include <string>

#include "packaging/docs/help_text.h"

namespace tovrangel::docs {

// For bash-completion's loader (/usr/share/bash-completion/completions/NAME).
std::string BashCompletion(const ToolHelp& tool);

// For zsh's completion system (a _NAME file on its fpath).
std::string ZshCompletion(const ToolHelp& tool);

}  // namespace tovrangel::docs

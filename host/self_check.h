// The check a user runs on their own computer: tovrangel-check.exe beside
// tovrangel.auf, started by a double click or from a command prompt. It loads
// the module as the editor does, holds its output on every path to reference
// pixels under several floating-point states of the editor, times a
// 1920x1080 frame on every path the processor has, and prints a short report.
#pragma once

#include <string>

namespace tovrangel::host {

// The module beside this program: tovrangel.auf in its own folder.
std::string ModuleBesideProgram();

// Prints the report; 0 if every check passed. `rounds`: frames timed on each
// path, the median taken. Started by a double click, waits for Enter at the
// end, also when something stops it early.
int SelfCheck(const std::string& module_path, int rounds);

}  // namespace tovrangel::host

// The module's file, before the Windows loader and when the loader refuses
// it: what is wrong with it, in words a user can act on.
#pragma once

#include <string>

namespace tovrangel::host {

inline constexpr char kCopyAgain[] = "copy it again from the zip it came in";

// The last part of `path`: what the user calls the module.
std::string FileName(const char* path);

// Fails unless `path` is a file that begins as a module for 32-bit x86
// Windows and is as long as its sections need.
void CheckModuleFile(const char* path);

// Fails with what the Windows error `error` means for the module at `path`.
[[noreturn]] void FailOnModule(const char* path, unsigned long error);

}  // namespace tovrangel::host

// Loading the module as the host does: the Windows loader, then its one
// export, GetFilterTable.
#pragma once

#include <cstdint>

namespace tovrangel::host {

struct Module {
  uintptr_t begin = 0;  // the loaded image's addresses
  uintptr_t end = 0;
  void* (*get_table)() = nullptr;
  const void* table = nullptr;  // what GetFilterTable returned when loaded
};

// Fails, in words a user can act on, unless the module loads and
// GetFilterTable gives a table.
Module LoadModule(const char* path);

bool InModule(const Module& module, uint32_t address);

}  // namespace tovrangel::host

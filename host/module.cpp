#include "host/module.h"

#include <windows.h>

#include <string>

#include "host/fail.h"

namespace tovrangel::host {

Module LoadModule(const char* path) {
  const HMODULE handle = LoadLibraryA(path);
  if (handle == nullptr) {
    Fail(std::string("cannot load ") + path + " (error " + std::to_string(GetLastError()) + ")");
  }
  const auto base = reinterpret_cast<const uint8_t*>(handle);
  const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  Module module;
  module.begin = reinterpret_cast<uintptr_t>(base);
  module.end = module.begin + nt->OptionalHeader.SizeOfImage;
  module.get_table =
      reinterpret_cast<void* (*)()>(reinterpret_cast<void*>(GetProcAddress(handle, "GetFilterTable")));
  if (module.get_table == nullptr) {
    Fail("the module has no export GetFilterTable");
  }
  module.table = module.get_table();
  if (module.table == nullptr) {
    Fail("GetFilterTable returned null");
  }
  return module;
}

bool InModule(const Module& module, uint32_t address) { return address >= module.begin && address < module.end; }

}  // namespace tovrangel::host

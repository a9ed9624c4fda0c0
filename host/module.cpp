/*
 * Loads the module the way the host does and finds its filter table. LoadModule first checks the
 * file itself, so that common problems get plain words. It then loads the module with
 * LoadLibraryA, records the image's address range from its headers, resolves GetFilterTable and
 * calls it once; any failure stops through Fail. InModule tests a 32-bit address against that
 * range.
 */
#include "host/module.h"

#include <windows.h>

#include <string>

#include "host/fail.h"
#include "host/module_file.h"

namespace tovrangel::host {

Module LoadModule(const char* path) {
  CheckModuleFile(path);
  // A module Windows cannot load is told in words here, not in a dialog box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const HMODULE handle = LoadLibraryA(path);
  if (handle == nullptr) FailOnModule(path, GetLastError());
  const auto base = reinterpret_cast<const uint8_t*>(handle);
  // e_lfanew gives the offset from the loaded image's base to its NT headers.
  const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  Module module;
  module.begin = reinterpret_cast<uintptr_t>(base);
  // SizeOfImage makes the range half-open, from the base up to its end.
  module.end = module.begin + nt->OptionalHeader.SizeOfImage;
  module.get_table =
      reinterpret_cast<void* (*)()>(reinterpret_cast<void*>(GetProcAddress(handle, "GetFilterTable")));
  const std::string name = FileName(path);
  if (module.get_table == nullptr) {
    Fail(name + " has no GetFilterTable, so it is no filter for the editor, and not Tovrangel", kCopyAgain);
  }
  // The function is registered by name, so a fault inside GetFilterTable is reported with the
  // copy-again remedy.
  module.table = CallModuleFunction("GetFilterTable", kCopyAgain, module.get_table);
  if (module.table == nullptr) Fail(name + " gave no filter table from GetFilterTable: it is not Tovrangel", kCopyAgain);
  return module;
}

bool InModule(const Module& module, uint32_t address) { return address >= module.begin && address < module.end; }

}  // namespace tovrangel::host

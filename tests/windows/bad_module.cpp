// Modules that are not Tovrangel, for the check's report on each: built once
// for every kind of fault, named by BAD_MODULE_<kind>.
#include <cstdint>

#define EXPORT extern "C" __declspec(dllexport)

#if defined(BAD_MODULE_NO_TABLE)
EXPORT int NotAFilter() { return 0; }

#elif defined(BAD_MODULE_TABLE_BREAKPOINT)
EXPORT void* GetFilterTable() {
  __asm__ volatile("int3");
  return nullptr;
}

#elif defined(BAD_MODULE_WRONG_TABLE)
// Another filter's name and information; no ProcessFrame or InitFilter.
const void* table[35] = {};

EXPORT void* GetFilterTable() {
  table[12 / sizeof(uint32_t)] = "Other";
  table[84 / sizeof(uint32_t)] = "Other by someone";
  return table;
}
#endif

/*
 * Examines a module file before Windows loads it, so that common failures become sentences a user
 * can act on. CheckModuleFile rules out missing paths, folders and empty files. It then reads up
 * to 64 KiB from the start together with the file's size, and walks the DOS header, NT signature,
 * file header and section table. It fails when the file is no module, is built for another
 * machine, or is shorter than its sections' raw data need. FailOnModule turns a Windows error code
 * into words and a remedy from a table, falling back to Windows' own message. Every failure ends
 * in Fail.
 */
#include "host/module_file.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/fail.h"

namespace tovrangel::host {
namespace {

// The headers of a module lie at its start, well within this.
constexpr uint64_t kHeaderBytes = 64 * 1024;

struct FileStart {
  std::vector<uint8_t> bytes;  // up to kHeaderBytes
  uint64_t size = 0;           // of the whole file
};

FileStart ReadStart(const char* path) {
  // The sharing flags let the file be read even while another program has it open for writing or
  // deletion; OPEN_EXISTING never creates it.
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) FailOnModule(path, GetLastError());
  FileStart start;
  LARGE_INTEGER size{};
  DWORD read = 0;
  bool ok = GetFileSizeEx(file, &size) != 0;
  if (ok) {
    start.size = static_cast<uint64_t>(size.QuadPart);
    // A 1 MB file reads 65,536 bytes; a 300-byte file reads all 300.
    start.bytes.resize(std::min(start.size, kHeaderBytes));
    ok = ReadFile(file, start.bytes.data(), static_cast<DWORD>(start.bytes.size()), &read, nullptr) != 0;
  }
  // The error is taken before CloseHandle, which could replace it. If GetFileSizeEx failed,
  // ReadFile was never called.
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!ok) FailOnModule(path, error);
  // The buffer shrinks to what ReadFile actually delivered.
  start.bytes.resize(read);
  return start;
}

template <typename T>
bool ReadAt(const FileStart& start, uint64_t at, T& value) {
  // Testing `at` first keeps the unsigned subtraction from wrapping. With 100 bytes, an 8-byte
  // value at 96 leaves 4 < 8, so the read is refused.
  if (at > start.bytes.size() || start.bytes.size() - at < sizeof value) return false;
  std::memcpy(&value, start.bytes.data() + at, sizeof value);
  return true;
}

// No control characters but white space among the first bytes.
bool HoldsText(const FileStart& start) {
  const std::size_t count = std::min<std::size_t>(start.bytes.size(), 512);
  return std::all_of(start.bytes.begin(), start.bytes.begin() + count,
                     [](uint8_t c) { return c >= 0x20 || c == '\t' || c == '\n' || c == '\r'; });
}

[[noreturn]] void FailNotModule(const std::string& name, const FileStart& start) {
  Fail(name + (HoldsText(start) ? " holds text, not a Windows module" : " is not a Windows module"), kCopyAgain);
}

[[noreturn]] void FailCutShort(const std::string& name, const std::string& how) {
  Fail(name + " is cut short (" + how + "), as an unfinished download or copy leaves a file", kCopyAgain);
}

// Headers past the bytes read: a file that ends there is cut short, a longer
// one is not a module.
[[noreturn]] void FailHeadersMissing(const std::string& name, const FileStart& start) {
  // When every byte of the file was read, the headers ran past its end; otherwise they lie beyond
  // the first 64 KiB.
  if (start.bytes.size() == start.size) {
    FailCutShort(name, std::to_string(start.size) + " bytes, ending in its headers");
  }
  FailNotModule(name, start);
}

void CheckMachine(const std::string& name, WORD machine) {
  // Only 32-bit x86 passes; AMD64 and every other machine get the remedy of copying the 32-bit
  // file.
  if (machine == IMAGE_FILE_MACHINE_I386) return;
  const std::string remedy = "copy the 32-bit tovrangel.auf from the zip of this filter";
  if (machine == IMAGE_FILE_MACHINE_AMD64) Fail(name + " is a 64-bit module; the editor loads 32-bit ones", remedy);
  char text[80];
  std::snprintf(text, sizeof text, " is made for another processor (machine 0x%04X), not 32-bit x86", machine);
  Fail(name + text, remedy);
}

void CheckHeaders(const std::string& name, const FileStart& start) {
  IMAGE_DOS_HEADER dos{};
  // The signature is read alone first. A 1-byte file, or one not starting with the DOS signature,
  // is no module at all, while a signed file too short for the DOS header is cut short.
  if (!ReadAt(start, 0, dos.e_magic) || dos.e_magic != IMAGE_DOS_SIGNATURE) FailNotModule(name, start);
  if (!ReadAt(start, 0, dos)) FailHeadersMissing(name, start);
  // e_lfanew is signed; the cast makes -1 into 4,294,967,295, which ReadAt then refuses instead of
  // reading before the buffer.
  const uint64_t nt = static_cast<uint32_t>(dos.e_lfanew);
  DWORD signature = 0;
  IMAGE_FILE_HEADER file{};
  if (!ReadAt(start, nt, signature) || !ReadAt(start, nt + sizeof signature, file)) FailHeadersMissing(name, start);
  if (signature != IMAGE_NT_SIGNATURE) FailNotModule(name, start);
  CheckMachine(name, file.Machine);
  // The section table follows the optional header, whose size the file header gives.
  const uint64_t sections = nt + sizeof signature + sizeof file + file.SizeOfOptionalHeader;
  uint64_t needed = 0;
  for (unsigned i = 0; i < file.NumberOfSections; ++i) {
    IMAGE_SECTION_HEADER section{};
    if (!ReadAt(start, sections + i * sizeof section, section)) FailHeadersMissing(name, start);
    // A section at 0x400 with 0x1200 raw bytes needs a file of 0x1600, which is 5632 bytes.
    needed = std::max<uint64_t>(needed, uint64_t{section.PointerToRawData} + section.SizeOfRawData);
  }
  if (needed > start.size) {
    FailCutShort(name, std::to_string(start.size) + " bytes of the " + std::to_string(needed) + " it needs");
  }
}

struct ErrorWords {
  DWORD error;
  const char* what;
  const char* remedy;  // "": send the report
};

constexpr char kPutBeside[] =
    "put tovrangel-check.exe in the folder of tovrangel.auf, or name the module: tovrangel-check report PATH";

constexpr ErrorWords kErrorWords[] = {
    {ERROR_FILE_NOT_FOUND, "is not there: no such file", kPutBeside},
    {ERROR_PATH_NOT_FOUND, "is not there: no such folder", kPutBeside},
    {ERROR_ACCESS_DENIED, "may not be read: Windows denies access to it",
     "copy it again from the zip into a folder of your own; a virus scanner may be holding it back"},
    {ERROR_SHARING_VIOLATION, "is open in another program that lets no one else read it",
     "close that program and run the check again"},
    {ERROR_NOT_ENOUGH_MEMORY, "cannot be loaded: not enough memory", "close other programs and run the check again"},
    {ERROR_BAD_EXE_FORMAT, "is not a Windows module for this computer", kCopyAgain},
    {ERROR_EXE_MACHINE_TYPE_MISMATCH, "is made for another processor", kCopyAgain},
    {ERROR_FILE_CORRUPT, "is damaged", kCopyAgain},
    {ERROR_MOD_NOT_FOUND, "needs a DLL that this computer does not have", ""},
    {ERROR_PROC_NOT_FOUND, "needs a function that this version of Windows does not have", ""},
    {ERROR_DLL_INIT_FAILED, "failed while Windows started it", ""},
};

// Windows' own words for `error`, without the line break it ends them with.
std::string SystemWords(DWORD error) {
  char text[256] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                      text, sizeof text, nullptr);
  // A failed FormatMessageA returns 0, which leaves the words empty.
  std::string words(text, length);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) words.pop_back();
  return words;
}

}  // namespace

std::string FileName(const char* path) {
  const std::string whole(path);
  // With no separator, find_last_of gives npos and npos + 1 wraps to 0, so the whole path is
  // returned.
  return whole.substr(whole.find_last_of("\\/") + 1);
}

void CheckModuleFile(const char* path) {
  const std::string name = FileName(path);
  const DWORD attributes = GetFileAttributesA(path);
  // A missing path takes the error route, so it gets the "is not there" words and the advice to
  // put the program beside the filter.
  if (attributes == INVALID_FILE_ATTRIBUTES) FailOnModule(path, GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    Fail(name + " is a folder, not the filter", "delete that folder and copy tovrangel.auf from the zip in its place");
  }
  const FileStart start = ReadStart(path);
  // An empty file is stopped here before any header is read.
  if (start.size == 0) Fail(name + " is empty, not a Windows module", kCopyAgain);
  CheckHeaders(name, start);
}

void FailOnModule(const char* path, unsigned long error) {
  const std::string name = FileName(path);
  for (const ErrorWords& e : kErrorWords) {
    // Fail never returns, so the first matching entry ends the program, for example "tovrangel.auf
    // is not there: no such file (Windows error 2)".
    if (e.error == error) Fail(name + " " + e.what + " (Windows error " + std::to_string(error) + ")", e.remedy);
  }
  const std::string words = SystemWords(error);
  // Unlisted errors get no remedy, so the line ends at the closing parenthesis.
  Fail(name + " cannot be loaded (Windows error " + std::to_string(error) + (words.empty() ? "" : ": " + words) + ")");
}

}  // namespace tovrangel::host

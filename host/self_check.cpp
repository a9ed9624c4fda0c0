/*
 * Runs the check a user starts and prints its report one labelled line at a time, flushing each so
 * that a report cut short still shows what ran. SelfCheck first registers the Enter prompt and the
 * failure line, prints the processor, its paths and the Windows build, then loads the module. It
 * checks the filter table before calling anything in it, converts a reference frame on every path
 * under every host floating-point state, and times the paths only if all pixels matched. The path
 * the module picks by itself is read before CheckPixels forces paths through the environment.
 */
#include "host/self_check.h"

#include <windows.h>
#include <cpuid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/benchmark.h"
#include "host/fail.h"
#include "host/module_call.h"
#include "host/module_file.h"
#include "host/module_paths.h"
#include "host/records.h"
#include "host/reference_pixels.h"

namespace tovrangel::host {
namespace {

constexpr char kModuleName[] = "tovrangel.auf";
constexpr char kFilterName[] = "Tovrangel";

constexpr char kSendReport[] = "please send this whole report (see INSTALL.txt)";

void Line(const std::string& label, const std::string& text) {
  // The label with its colon is padded to 10 columns so the texts line up, as in "result:    all
  // checks passed".
  std::printf("%-10s %s\n", (label + ":").c_str(), text.c_str());
  std::fflush(stdout);
}

// The report's last line when a check stops it.
void ReportFailure(const std::string& what, const std::string& remedy) {
  // An empty remedy falls back to asking for the whole report.
  Line("result", "FAILED: " + what + ": " + (remedy.empty() ? kSendReport : remedy));
}

// A console window that Explorer opened for this program alone closes with it.
void WaitIfOwnConsole() {
  DWORD processes[2];
  // The count is 1 only when this process is the console's sole user, as with a window opened for
  // it by a double click; from a command prompt the shell shares the console and the prompt is
  // skipped.
  if (GetConsoleProcessList(processes, 2) != 1) return;
  std::printf("\nPress Enter to close this window.\n");
  std::fflush(stdout);
  std::getchar();
}

std::string ProcessorName() {
  unsigned words[12] = {};
  // The brand string needs extended leaves 0x80000002 to 0x80000004; older processors report a
  // lower maximum.
  if (__get_cpuid_max(0x80000000, nullptr) < 0x80000004) return "unknown processor";
  for (unsigned leaf = 0; leaf < 3; ++leaf) {
    // Each leaf gives 16 bytes in EAX, EBX, ECX, EDX order, so three leaves fill the 12 words in
    // sequence.
    __get_cpuid(0x80000002 + leaf, &words[4 * leaf], &words[4 * leaf + 1], &words[4 * leaf + 2], &words[4 * leaf + 3]);
  }
  // 48 bytes of brand string plus a terminator, zeroed so a string that fills all 48 bytes still
  // ends.
  char name[sizeof words + 1] = {};
  std::memcpy(name, words, sizeof words);
  const char* start = name;
  while (*start == ' ') ++start;
  return start;
}

// What the system says it is; GetVersionEx answers what a program's manifest
// allows, RtlGetVersion the truth.
std::string WindowsVersion() {
  using GetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  // RtlGetVersion is looked up at run time in ntdll.dll, which every process has loaded.
  const auto get_version = reinterpret_cast<GetVersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // A status of 0 means success; anything else falls back to a text without numbers.
  if (get_version == nullptr || get_version(&info) != 0) return "Windows, version unknown";
  return "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + " build " +
         std::to_string(info.dwBuildNumber);
}

std::string PathNames(const std::vector<ConvertPath>& paths) {
  std::string names;
  for (ConvertPath path : paths) names += std::string(names.empty() ? "" : " ") + ConvertPathName(path);
  return names;
}

// What is wrong with the filter table, "" if nothing is.
std::string TableProblems(const Module& module) {
  std::string problems;
  const auto add = [&](const std::string& problem) { problems += (problems.empty() ? "" : "; ") + problem; };
  // Slot 12 holds the name's address as a 32-bit value; `module.end - name` is the bytes left in
  // the image, and the name with its terminator must fit in them before strncmp reads it.
  const uint32_t name = ReadSlot(module.table, kTableFilterName);
  // Never read past the module's image.
  if (!InModule(module, name) || module.end - name < sizeof kFilterName) {
    add("no filter name");
  } else if (const auto text = reinterpret_cast<const char*>(static_cast<uintptr_t>(name));
             std::strncmp(text, kFilterName, sizeof kFilterName) != 0) {
    add("the filter's name is not \"" + std::string(kFilterName) + "\"");
  }
  if (!InModule(module, ReadSlot(module.table, kTableInformation))) add("no information text");
  if (!InModule(module, ReadSlot(module.table, kTableProcess))) add("no ProcessFrame");
  if (!InModule(module, ReadSlot(module.table, kTableInit))) add("no InitFilter");
  return problems;
}

// Stops at a table that is not Tovrangel's: nothing in it is called.
void CheckTable(const Module& module, const std::string& module_path) {
  const std::string problems = TableProblems(module);
  if (!problems.empty()) {
    Line("table", "FAILED: " + problems);
    // Fail stops here, so ProcessFrame and InitFilter are never called through a table that
    // failed.
    Fail(FileName(module_path.c_str()) + " is not Tovrangel: its filter table is wrong", kCopyAgain);
  }
  // TableProblems has already found this pointer inside the module, so reading the text is limited
  // to the module's image.
  const uint32_t information = ReadSlot(module.table, kTableInformation);
  Line("table", std::string("ok, \"") + reinterpret_cast<const char*>(static_cast<uintptr_t>(information)) + "\"");
}

// The reference pixels as a frame: rows of kWidth at a pitch of kPitch, the
// last row filled from the start of the table again. Between the rows the
// host's padding, which must stay.
constexpr int32_t kWidth = 61;
constexpr int32_t kPitch = 64;
// If the table held 100 pixels, kHeight would be 2, and the second row's last 22 pixels would come
// from the start of the table again.
constexpr int32_t kCount = sizeof kReferencePixels / sizeof kReferencePixels[0];
constexpr int32_t kHeight = (kCount + kWidth - 1) / kWidth;

struct ReferenceFrame {
  std::vector<int16_t> before;
  std::vector<int16_t> after;
};

ReferenceFrame MakeReferenceFrame() {
  // `after` starts as a copy of the padded buffer, so the padding is part of what the module's
  // output must match.
  ReferenceFrame frame{PaddedBuffer(std::size_t{kPitch} * kHeight * kValuesPerPixel), {}};
  frame.after = frame.before;
  for (int32_t i = 0; i < kWidth * kHeight; ++i) {
    const ReferencePixel& r = kReferencePixels[i % kCount];
    // Pixel i goes to row i / kWidth at column i % kWidth: i = 70 lands at row 1, column 9, value
    // offset (64 + 9) * kValuesPerPixel.
    const std::size_t at = (std::size_t{static_cast<uint32_t>(i / kWidth)} * kPitch + i % kWidth) * kValuesPerPixel;
    for (int c = 0; c < kValuesPerPixel; ++c) {
      frame.before[at + c] = r.in[c];
      frame.after[at + c] = r.out[c];
    }
  }
  return frame;
}

std::string Triple(const int16_t* v) {
  char text[24];
  std::snprintf(text, sizeof text, "(%d, %d, %d)", v[0], v[1], v[2]);
  return text;
}

// "" if `got` is the reference frame converted, else what differs.
std::string Differences(const ReferenceFrame& frame, const std::vector<int16_t>& got) {
  int wrong = 0;
  std::string first;
  // Every value in the buffer is compared, padding included, so writing between the rows also
  // counts as a wrong pixel.
  for (std::size_t at = 0; at < got.size(); at += kValuesPerPixel) {
    if (std::memcmp(&got[at], &frame.after[at], kValuesPerPixel * sizeof(int16_t)) == 0) continue;
    // Only the first difference is spelled out; the rest are only counted.
    if (++wrong == 1) {
      first = "; first " + Triple(&frame.before[at]) + " gave " + Triple(&got[at]) + ", not " + Triple(&frame.after[at]);
    }
  }
  // For example "3 pixels differ; first (…) gave (…), not (…)".
  return wrong == 0 ? "" : std::to_string(wrong) + " pixels differ" + first;
}

std::string FpStateName(const FpState& fp) {
  char text[40];
  // The MXCSR is cast to unsigned long to match %lX on any target.
  std::snprintf(text, sizeof text, "x87 %04X, MXCSR %04lX", fp.x87, static_cast<unsigned long>(fp.mxcsr));
  return text;
}

// Each path under each of the host's states, each call with the stack off
// 16-byte alignment by another 4 bytes.
bool CheckPixels(const Module& module, const std::vector<ConvertPath>& paths) {
  const ReferenceFrame frame = MakeReferenceFrame();
  std::vector<int16_t> buffer;
  bool ok = true;
  for (ConvertPath path : paths) {
    // Forcing is done through the environment, which the module reads during CallProcess.
    ForcePath(&path);
    // Each following state's call adds 4 bytes, so a path's calls meet the stack at offsets 0, 4,
    // 8 and on.
    unsigned stack_offset = 0;
    for (const FpState& fp : kHostFpStates) {
      // Every call starts from the unconverted frame, so a failure under one state does not carry
      // into the next.
      buffer = frame.before;
      const int result = CallProcess(module, fp, {buffer.data(), kWidth, kHeight, kPitch}, stack_offset);
      std::string wrong = Differences(frame, buffer);
      // A wrong result is reported together with any pixel differences in one line.
      if (result != 1) wrong = "ProcessFrame returned " + std::to_string(result) + (wrong.empty() ? "" : "; ") + wrong;
      if (!wrong.empty()) {
        Line("pixels", "FAILED on the " + std::string(ConvertPathName(path)) + " path, " + FpStateName(fp) + ": " + wrong);
        ok = false;
      }
      stack_offset += 4;
    }
  }
  // Clears the forced path so the timing that follows and the module's own choice are not held to
  // the last path checked.
  ForcePath(nullptr);
  if (ok) {
    Line("pixels", "ok, " + std::to_string(kCount) + " reference pixels on each path (" + PathNames(paths) + "), under " +
                       std::to_string(std::size(kHostFpStates)) + " floating-point states of the editor");
  }
  return ok;
}

void ReportSpeed(const Module& module, int rounds, ConvertPath chosen) {
  std::string text = "a 1920x1080 frame on one thread:";
  for (const PathTime& t : TimePaths(module, rounds)) {
    char item[48];
    // Times under 0.1 s get one decimal: 0.0123 s prints "12.3 ms", 0.25 s prints "250 ms".
    std::snprintf(item, sizeof item, " %s %.*f ms,", ConvertPathName(t.path), t.seconds < 0.1 ? 1 : 0, t.seconds * 1e3);
    text += item;
  }
  // Turns the comma after the last time into a semicolon before the chosen path is added.
  text.back() = ';';
  text += std::string(" the filter takes ") + ConvertPathName(chosen);
  // Shows when the user's environment, not the processor, decided the path.
  if (const char* forced = std::getenv("TOVRANGEL_CONVERT_PATH"); forced != nullptr && *forced != '\0') {
    text += std::string(" (TOVRANGEL_CONVERT_PATH=") + forced + ")";
  }
  Line("speed", text);
}

}  // namespace

std::string ModuleBesideProgram() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  // A length equal to the buffer size means the path was cut off, and then the folder is left
  // empty.
  std::string folder(path, length < sizeof path ? length : 0);
  // Without a separator find_last_of gives npos, and npos + 1 is 0, so everything is erased and
  // only the module's name remains.
  folder.erase(folder.find_last_of("\\/") + 1);
  return folder + kModuleName;
}

int SelfCheck(const std::string& module_path, int rounds) {
  // Registered first so the prompt also follows an early stop through Fail.
  std::atexit(WaitIfOwnConsole);
  // From here on a failing check ends the report with a "result: FAILED" line.
  FailEndsReport(ReportFailure);
  std::printf("Tovrangel check %s\n", TOVRANGEL_VERSION);
  Line("module", module_path);
  const std::vector<ConvertPath> paths = ModulePaths();
  Line("computer", ProcessorName() + " (paths: " + PathNames(paths) + "); " + WindowsVersion());
  const ConvertPath chosen = BestConvertPath();  // before the checks force paths
  const Module module = LoadModule(module_path.c_str());
  CheckTable(module, module_path);
  const bool ok = CheckPixels(module, paths);
  if (ok) {
    ReportSpeed(module, rounds, chosen);
  } else {
    Line("speed", "not measured, since a check failed");
  }
  // The report always ends with a result line, either here or through ReportFailure.
  Line("result", ok ? "all checks passed" : std::string("FAILED: ") + kSendReport);
  return ok ? 0 : 1;
}

}  // namespace tovrangel::host

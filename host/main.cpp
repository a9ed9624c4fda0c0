// tovrangel-check: a stand-in for the video editor that hosts the filter. It
// loads a module with the Windows loader, finds GetFilterTable by name, and
// drives the filter only through the table, as the host does. It knows the
// host's records only as bytes at fixed offsets (host/records.h), independent
// of the module's own declarations. Without arguments, the report a user runs
// beside tovrangel.auf (self_check.h); the other commands serve the tests.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/benchmark.h"
#include "host/checks.h"
#include "host/fail.h"
#include "host/module_paths.h"
#include "host/raw_conversion.h"
#include "host/self_check.h"

namespace {

using namespace tovrangel::host;
namespace x86 = tovrangel::x86;

constexpr char kUsage[] =
    "usage: tovrangel-check                   the report: tovrangel.auf beside this program, checked and timed\n"
    "       tovrangel-check report [MODULE] [--rounds N]   the same for MODULE, N frames timed a path (3)\n"
    "       tovrangel-check table MODULE      the filter table, one 32-bit slot a line\n"
    "       tovrangel-check check MODULE      what needs no pictures; exit 0 if all holds\n"
    "       tovrangel-check threads MODULE    ProcessFrame from several threads, each under its own control words\n"
    "       tovrangel-check run MODULE --size WxH [--pitch P] [--x87 64|53] [--rounding nearest|zero] IN OUT\n"
    "                                         raw frames of int16 y, cb, cr through the module\n"
    "       tovrangel-check paths             the conversion paths this processor runs (no module needed)\n"
    "       tovrangel-check bench MODULE [--frames N]   ProcessFrame on 1920x1080 frames on each of those paths\n";

bool ParseSize(const std::string& text, int32_t& width, int32_t& height) {
  char tail = 0;
  long w = 0, h = 0;
  if (std::sscanf(text.c_str(), "%ldx%ld%c", &w, &h, &tail) != 2) return false;
  if (w <= 0 || h <= 0 || w > 65536 || h > 65536) return false;
  width = w;
  height = h;
  return true;
}

RawOptions ParseRawOptions(int argc, char** argv) {
  RawOptions o;
  x86::X87Precision precision = x86::X87Precision::k64;
  x86::Rounding rounding = x86::Rounding::kNearest;
  std::vector<std::string> files;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--size") {
      if (!ParseSize(value, o.width, o.height)) Fail("bad --size");
    } else if (arg == "--pitch") {
      o.pitch = std::atoi(value.c_str());
    } else if (arg == "--x87") {
      if (value != "64" && value != "53") Fail("--x87 takes 64 or 53");
      precision = value == "64" ? x86::X87Precision::k64 : x86::X87Precision::k53;
    } else if (arg == "--rounding") {
      if (value != "nearest" && value != "zero") Fail("--rounding takes nearest or zero");
      rounding = value == "zero" ? x86::Rounding::kTowardZero : x86::Rounding::kNearest;
    } else {
      files.push_back(arg);
      continue;
    }
    ++i;
  }
  if (o.width == 0 || files.size() != 2) Fail("run needs --size WxH, IN and OUT");
  o.fp = {x86::X87Control(precision, rounding), x86::Mxcsr(rounding)};
  o.in = files[0];
  o.out = files[1];
  return o;
}

// The value of `option` among argv[first...], a positive number, or `otherwise`.
int PositiveOption(int argc, char** argv, int first, const std::string& option, int otherwise) {
  for (int i = first; i + 1 < argc; ++i) {
    if (argv[i] != option) continue;
    const int value = std::atoi(argv[i + 1]);
    if (value < 1) Fail(option + " takes a positive number");
    return value;
  }
  return otherwise;
}

// report [MODULE] [--rounds N]
int Report(int argc, char** argv) {
  const bool named = argc > 2 && std::string(argv[2]) != "--rounds";
  FailOnFault();
  return SelfCheck(named ? argv[2] : ModuleBesideProgram(), PositiveOption(argc, argv, 2, "--rounds", 3));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1 || std::string(argv[1]) == "report") return Report(argc, argv);
  if (argc == 2 && std::string(argv[1]) == "paths") return PrintModulePaths();
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  FailOnFault();
  const std::string command = argv[1];
  const Module module = LoadModule(argv[2]);
  if (command == "table") return PrintTable(module);
  if (command == "check") return CheckFrames(module);
  if (command == "threads") return CheckThreads(module);
  if (command == "bench") return Bench(module, PositiveOption(argc, argv, 3, "--frames", 9));
  if (command == "run") return ConvertRawFrames(module, ParseRawOptions(argc, argv));
  Fail("unknown command " + command);
}

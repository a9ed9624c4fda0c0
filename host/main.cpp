// A stand-in for the video editor that hosts the filter: it loads a module with
// the Windows loader, finds GetFilterTable by name, and drives the filter only
// through the table, as the host does. It knows the host's records only as
// bytes at fixed offsets (host/records.h), independent of the module's own
// declarations.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/benchmark.h"
#include "host/checks.h"
#include "host/fail.h"
#include "host/module_paths.h"
#include "host/raw_conversion.h"

namespace {

using namespace tovrangel::host;
namespace x86 = tovrangel::x86;

constexpr char kUsage[] =
    "usage: tovrangel-host table MODULE      the filter table, one 32-bit slot a line\n"
    "       tovrangel-host check MODULE      what needs no pictures; exit 0 if all holds\n"
    "       tovrangel-host threads MODULE    ProcessFrame from several threads, each under its own control words\n"
    "       tovrangel-host run MODULE --size WxH [--pitch P] [--x87 64|53] [--rounding nearest|zero] IN OUT\n"
    "                                        raw frames of int16 y, cb, cr through the module\n"
    "       tovrangel-host paths             the conversion paths this processor runs (no module needed)\n"
    "       tovrangel-host bench MODULE [--frames N]   ProcessFrame on 1920x1080 frames on each of those paths\n";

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

int ParseFrames(int argc, char** argv) {
  const int frames = argc > 4 && std::string(argv[3]) == "--frames" ? std::atoi(argv[4]) : 9;
  if (frames < 1) Fail("--frames takes a positive number");
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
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
  if (command == "bench") return Bench(module, ParseFrames(argc, argv));
  if (command == "run") return ConvertRawFrames(module, ParseRawOptions(argc, argv));
  Fail("unknown command " + command);
}

// The Windows module's frame pass, estimated where 32-bit code cannot run:
// the module's sources built natively a second time with its registers (8
// vector and 7 general ones, bench/CMakeLists.txt), timed on one thread side
// by side with the native 64-bit build on the same 1920x1080 frames. The
// module's plain path pays MinGW-w64's x87 pow instead of glibc's: its
// estimate adds the difference for each pow call the frame needs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/frame_work.h"
#include "bench/frames.h"
#include "bench/machine.h"
#include "bench/module_pass.h"
#include "bench/side_by_side.h"
#include "conversion/convert_frame.h"
#include "conversion/x86/kernels.h"

namespace tovrangel::bench {
namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;
constexpr int kIterations = 11;

// One call of MinGW-w64's pow on the x87 unit, as the module makes it: 59-64 ns
// on this kind of core by instruction counts under qemu. glibc's, which the
// native plain path calls, is timed here.
constexpr double kMingwPowNs = 60.0;
// A pixel that a vectorised path sends to the plain code makes at most six.
constexpr double kPowCallsOfFallback = 6.0;

constexpr const char kMethod[] =
    "Method: the module's frame pass (conversion/, the paths the 32-bit module has) is built natively twice, as\n"
    "the 64-bit tool has it and with the 32-bit module's registers: -ffixed-xmm8..15 (8 vector registers) and\n"
    "-ffixed-r8..15 (7 general ones). Both run on one thread, each path in turn on the same frame in every\n"
    "iteration. The module's estimate is the restricted build's time; for the plain path plus, for every pow call\n"
    "of the frame, MinGW-w64's x87 pow (taken as %.0f ns a call) minus glibc's (timed here); for a vectorised path\n"
    "plus that difference for six calls a pixel it sends to the plain code. Instruction counts of the 32-bit\n"
    "module under qemu bear it out (README, Speed).\n";

std::vector<ConvertPath> ModulePathsOfThisMachine() {
  std::vector<ConvertPath> paths = {ConvertPath::kPlain};
  for (ConvertPath path : {ConvertPath::kSse2, ConvertPath::kAvx2}) {
    if (RunnablePath(path) == path && KernelsFor(path) != nullptr) paths.push_back(path);
  }
  return paths;
}

// Fails loudly if the restricted build does not give the native one's pixels.
void CheckSamePixels(const std::vector<YcPixel>& source, ConvertPath path) {
  std::vector<YcPixel> native = source, module = source;
  ConvertFrame(native.data(), kWidth, kHeight, kWidth, path);
  ModuleConvertFrame(module.data(), kWidth, kHeight, kWidth, path);
  if (std::memcmp(native.data(), module.data(), native.size() * sizeof(YcPixel)) != 0) {
    std::fprintf(stderr, "the module's build gives other pixels than the native one on the %s path\n",
                 ConvertPathName(path));
    std::exit(1);
  }
}

struct Content {
  const char* name;
  std::vector<YcPixel> frame;
  std::vector<PowCall> calls;
  std::vector<Variant> variants;
};

// Variant 0: the native plain path; 1: glibc's pow on the frame's calls; then
// for each path the native build and the module's.
void AllVariants(benchmark::State& state, Content* content) {
  std::vector<YcPixel> frame;
  std::vector<double> powers(content->calls.size());
  auto& variants = content->variants;
  variants.clear();
  variants.push_back({"native plain", [&] { ConvertFrame(frame.data(), kWidth, kHeight, kWidth, ConvertPath::kPlain); }});
  variants.push_back(PowCallsVariant("glibc pow", content->calls, powers));
  for (ConvertPath path : ModulePathsOfThisMachine()) {
    const double fallback = FallbackFraction(path, content->frame, kWidth);
    if (path != ConvertPath::kPlain) {
      variants.push_back({std::string("native ") + ConvertPathName(path),
                          [&frame, path] { ConvertFrame(frame.data(), kWidth, kHeight, kWidth, path); }, fallback});
    }
    variants.push_back({std::string("module ") + ConvertPathName(path),
                        [&frame, path] { ModuleConvertFrame(frame.data(), kWidth, kHeight, kWidth, path); },
                        fallback});
  }
  TimeSideBySide(state, variants, [&] { frame = content->frame; }, kPixels);
}

const Variant& Find(const std::vector<Variant>& variants, const std::string& name) {
  for (const Variant& v : variants) {
    if (v.name == name) return v;
  }
  std::fprintf(stderr, "no variant %s\n", name.c_str());
  std::exit(1);
}

double NsPerPixel(const Variant& v) { return Median(v.seconds) * 1e9 / kPixels; }

// The median over iterations of a's time over b's in the same iteration.
double MedianRatio(const Variant& a, const Variant& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.seconds.size(); ++i) ratios.push_back(a.seconds[i] / b.seconds[i]);
  return Median(ratios);
}

void PrintEstimates(const Content& c) {
  const std::vector<Variant>& v = c.variants;
  const double calls_per_pixel = static_cast<double>(c.calls.size()) / kPixels;
  const double glibc_pow_ns = NsPerPixel(Find(v, "glibc pow")) / calls_per_pixel;
  const double extra_pow_ns = kMingwPowNs - glibc_pow_ns;
  std::printf("%s frame: %.2f pow calls a pixel on the plain path; glibc's pow %.1f ns a call here\n", c.name,
              calls_per_pixel, glibc_pow_ns);
  std::printf("%-8s %12s %12s %10s %10s %12s %14s\n", "path", "64-bit ns/px", "8-reg ns/px", "8-reg/64", "fallback",
              "module ns/px", "module ms/frame");
  for (ConvertPath path : ModulePathsOfThisMachine()) {
    const std::string name = ConvertPathName(path);
    const Variant& native = Find(v, path == ConvertPath::kPlain ? "native plain" : "native " + name);
    const Variant& module = Find(v, "module " + name);
    const double pow_calls = path == ConvertPath::kPlain ? calls_per_pixel : module.fallback * kPowCallsOfFallback;
    const double estimate = NsPerPixel(module) + pow_calls * extra_pow_ns;
    char fallback[16] = "";
    if (path != ConvertPath::kPlain) std::snprintf(fallback, sizeof fallback, "%.1e", module.fallback);
    std::printf("%-8s %12.1f %12.1f %10.3f %10s %12.1f %14.1f\n", name.c_str(), NsPerPixel(native),
                NsPerPixel(module), MedianRatio(module, native), fallback, estimate, estimate * kPixels * 1e-6);
  }
}

}  // namespace
}  // namespace tovrangel::bench

int main(int argc, char** argv) {
  using namespace tovrangel;
  using namespace tovrangel::bench;
  // `--once PATH natural|random`: one frame through the module's build and
  // nothing else, for counting its instructions (README, Speed): callgrind
  // with --collect-atstart=no --toggle-collect='tovrangel::bench::ModuleConvertFrame*'
  // gives the frame's instructions, for its 2073600 pixels.
  if (argc == 4 && std::string(argv[1]) == "--once") {
    ConvertPath path;
    if (!ParseConvertPath(argv[2], path) || RunnablePath(path) != path) {
      std::fprintf(stderr, "not a path this machine runs: %s\n", argv[2]);
      return 1;
    }
    std::vector<YcPixel> frame =
        std::string(argv[3]) == "random" ? RandomFrame(kWidth, kHeight) : NaturalFrame(kWidth, kHeight);
    ModuleConvertFrame(frame.data(), kWidth, kHeight, kWidth, path);
    return 0;
  }
  Content contents[] = {
      {"natural", NaturalFrame(kWidth, kHeight), {}, {}},
      {"random", RandomFrame(kWidth, kHeight), {}, {}},
  };
  for (Content& c : contents) {
    for (ConvertPath path : ModulePathsOfThisMachine()) CheckSamePixels(c.frame, path);
    c.calls = PowCallsOf(c.frame);
    benchmark::RegisterBenchmark((std::string("ModuleEstimate1080p/") + c.name).c_str(), AllVariants, &c)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(kIterations);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  std::printf("\n");
  std::printf(kMethod, kMingwPowNs);
  std::printf("\n%s; instruction sets: %s\none thread, 1920x1080, medians of %d iterations\n",
              MachineDescription().c_str(), InstructionSets().c_str(), kIterations);
  for (const Content& c : contents) PrintEstimates(c);
  benchmark::Shutdown();
  return 0;
}

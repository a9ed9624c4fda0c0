// Test corpus for the Windows module, and the comparison of its output with
// the native build's.
//
//   module_corpus make OUT
//       writes one 512x720 frame: the whole grey axis, random pixels over the
//       full 16-bit range, pixels with a value next to a truncation step, and
//       dark pixels around the curves' breakpoints
//   module_corpus compare ORIGINAL NATIVE MODULE
//       fails on any difference except a last-bit one of a power function:
//       a pixel may differ only where the value it truncates lies within 1e-9
//       of an integer, and then by one step
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "conversion/convert_frame.h"
#include "conversion/transfer_curves.h"
#include "tests/near_integer_pixels.h"
#include "tests/pixel_corpus.h"

namespace {

using tovrangel::YcPixel;

constexpr int kWidth = 512;
constexpr int kHeight = 720;
constexpr double kNearInteger = 1e-9;

std::vector<YcPixel> MakeCorpus() {
  std::vector<YcPixel> pixels = tovrangel::GreyAxis();
  const auto random = tovrangel::RandomPixels(std::size_t{400} * kWidth, 3);
  pixels.insert(pixels.end(), random.begin(), random.end());
  for (const auto& near : tovrangel::kNearIntegerPixels) {
    pixels.push_back(near.pixel);
  }
  const auto dark = tovrangel::DarkPixels(std::size_t{kWidth} * kHeight - pixels.size(), 4);
  pixels.insert(pixels.end(), dark.begin(), dark.end());
  return pixels;
}

std::vector<YcPixel> Read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(2);
  }
  std::vector<YcPixel> pixels(bytes.size() / sizeof(YcPixel));
  std::copy(bytes.begin(), bytes.begin() + pixels.size() * sizeof(YcPixel), reinterpret_cast<char*>(pixels.data()));
  return pixels;
}

bool NearInteger(double v) { return std::abs(v - std::round(v)) < kNearInteger; }

// A component may differ by one step where its value lies at a truncation step.
bool LastBitDifference(int16_t a, int16_t b, double value) {
  return a == b || (std::abs(a - b) == 1 && NearInteger(value));
}

int Compare(const char* original_path, const char* native_path, const char* module_path) {
  const auto original = Read(original_path);
  const auto native = Read(native_path);
  const auto module = Read(module_path);
  if (native.size() != original.size() || module.size() != original.size()) {
    std::printf("FAILED: sizes differ: original %zu, native %zu, module %zu pixels\n", original.size(), native.size(),
                module.size());
    return 1;
  }
  const double b = tovrangel::DecodeBreakpoint();
  std::size_t at_step = 0;
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < original.size(); ++i) {
    const YcPixel& n = native[i];
    const YcPixel& m = module[i];
    if (n.y == m.y && n.cb == m.cb && n.cr == m.cr) continue;
    const tovrangel::YcValues v = tovrangel::ConvertPixelValues(original[i], b);
    if (LastBitDifference(n.y, m.y, v.y) && LastBitDifference(n.cb, m.cb, v.cb) &&
        LastBitDifference(n.cr, m.cr, v.cr)) {
      ++at_step;
      continue;
    }
    if (++wrong <= 10) {
      const YcPixel& o = original[i];
      std::printf("pixel %zu (%d, %d, %d): native (%d, %d, %d), module (%d, %d, %d), values %.12f %.12f %.12f\n", i,
                  o.y, o.cb, o.cr, n.y, n.cb, n.cr, m.y, m.cb, m.cr, v.y, v.cb, v.cr);
    }
  }
  std::printf("%zu pixels: %zu identical, %zu differ by one step at a truncation step (within %g), %zu differ otherwise\n",
              original.size(), original.size() - at_step - wrong, at_step, kNearInteger, wrong);
  return wrong == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "make" && argc == 3) {
    const auto pixels = MakeCorpus();
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * sizeof(YcPixel)));
    std::printf("%dx%d\n", kWidth, kHeight);
    return out.good() ? 0 : 2;
  }
  if (command == "compare" && argc == 5) {
    return Compare(argv[2], argv[3], argv[4]);
  }
  std::fprintf(stderr, "usage: module_corpus make OUT | compare ORIGINAL NATIVE MODULE\n");
  return 2;
}

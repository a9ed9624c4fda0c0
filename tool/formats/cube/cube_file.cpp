#include "tool/formats/cube/cube_file.h"

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "conversion/samples/curve_table.h"
#include "tool/io/output_file.h"

namespace tovrangel::tool {
namespace {

// Nine decimals: far finer than a 16-bit code (1.5e-5), and than the single
// precision most programs read a LUT into.
constexpr int kDecimals = 9;
// Lines a write: the 3D table at 256 points an axis is 16.7 million lines.
constexpr std::size_t kLinesAWrite = 4096;

void Append(std::string& text, double value) {
  char number[32];
  const auto [end, error] = std::to_chars(number, number + sizeof number, value, std::chars_format::fixed, kDecimals);
  text.append(number, error == std::errc() ? end : number);
}

void AppendLine(std::string& text, double r, double g, double b) {
  Append(text, r);
  text += ' ';
  Append(text, g);
  text += ' ';
  Append(text, b);
  text += '\n';
}

std::string Header(const CubeLut& lut) {
  std::string header =
      "# The Tovrangel filter's curves: ITU-R BT.709's transfer undone, sRGB's (IEC 61966-2-1) applied, on\n"
      "# each of R', G' and B'. A LUT approximates them within [0, 1] and clips the rest; the tovrangel\n"
      "# command and its GStreamer and frei0r plug-ins apply them exactly.\n"
      "TITLE \"Tovrangel BT.709 to sRGB\"\n";
  header += lut.three_d ? "LUT_3D_SIZE " : "LUT_1D_SIZE ";
  header += std::to_string(lut.size);
  return header + "\nDOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\n";
}

}  // namespace

CubeLut DefaultCubeLut(bool three_d) { return three_d ? CubeLut{true, 33} : CubeLut{false, 4096}; }

void CheckCubeLut(const CubeLut& lut) {
  const int most = lut.three_d ? kMaxCube3dSize : kMaxCube1dSize;
  if (lut.size < 2 || lut.size > most) {
    const std::string takes =
        lut.three_d ? "a 3D LUT takes --size 2 to 256 points an axis" : "a 1D LUT takes --size 2 to 65536 entries";
    throw std::runtime_error(takes + ", not " + std::to_string(lut.size));
  }
}

void WriteCubeFile(const CubeLut& lut, const std::string& path) {
  CheckCubeLut(lut);
  // The curves' values at the grid's points, c / (size - 1).
  const std::vector<double> values = CurveValues(static_cast<uint16_t>(lut.size - 1));
  OutputFile out(path);
  std::string text = Header(lut);
  std::size_t lines = 0;
  const auto line = [&](double r, double g, double b) {
    AppendLine(text, r, g, b);
    if (++lines % kLinesAWrite == 0) {
      out.Write(text.data(), text.size());
      text.clear();
    }
  };
  if (!lut.three_d) {
    for (const double v : values) line(v, v, v);
  } else {
    // Red changes fastest, then green, then blue.
    for (const double b : values) {
      for (const double g : values) {
        for (const double r : values) line(r, g, b);
      }
    }
  }
  out.Write(text.data(), text.size());
  out.Commit();
}

}  // namespace tovrangel::tool

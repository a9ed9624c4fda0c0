// `tovrangel lut` through FFmpeg's lut1d and lut3d filters on a 16-bit frame
// holding every code in each component: the worst error of each size against
// the exact curves is what the README's table says (not above it, nor far
// below), and a 3D LUT approximates as a 1D one of its points an axis does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "conversion/samples/curve_table.h"
#include "conversion/transfer_curves.h"
#include "tests/hosts_fixture.h"

namespace tovrangel {
namespace {

// A row of the README's table of LUTs.
struct LutRow {
  std::string line;
  bool three_d;
  std::string options;  // `tovrangel lut`'s
  double worst;         // 16-bit codes
  double away;          // the same, away from the step at b
};

std::vector<LutRow> ReadmeRows() {
  std::ifstream readme(TOVRANGEL_README);
  std::vector<LutRow> rows;
  for (std::string line; std::getline(readme, line);) {
    if (!line.starts_with("| 1D") && !line.starts_with("| 3D")) continue;
    std::vector<std::string> cells;
    std::istringstream parts(line.substr(1));
    for (std::string cell; std::getline(parts, cell, '|');) cells.push_back(cell);
    if (cells.size() < 4) continue;
    const std::size_t open = cells[1].find('`'), close = cells[1].rfind('`');
    rows.push_back({line, line.starts_with("| 3D"), cells[1].substr(open + 1, close - open - 1), std::stod(cells[2]),
                    std::stod(cells[3])});
  }
  return rows;
}

class CubeLutTest : public HostsTest {};

TEST_F(CubeLutTest, FfmpegsLutFiltersStayWithinTheReadmesErrors) {
  const std::vector<LutRow> rows = ReadmeRows();
  ASSERT_GE(rows.size(), 6u) << "the README's table of LUTs";
  // Every code in each component, in other orders in G' and B'.
  constexpr int kSide = 256;
  std::vector<uint16_t> frame;
  for (int i = 0; i < kSide * kSide; ++i) {
    frame.insert(frame.end(),
                 {static_cast<uint16_t>(i), static_cast<uint16_t>(65535 - i), static_cast<uint16_t>(i * 7919 % 65536)});
  }
  WriteFile(dir_ / "codes.rgb", Bytes(frame));
  const std::vector<double> exact = CurveValues(65535);
  const double step = DecodeBreakpoint() * 65535;  // where BT.709's curve steps down
  std::map<int, double> worst_of_size[2];
  for (const LutRow& row : rows) {
    SCOPED_TRACE(row.line);
    ASSERT_EQ(Run("lut " + row.options + " lut.cube"), 0) << Stderr();
    const std::string size_option = row.options.substr(row.options.find("--size ") + 7);
    const int size = std::stoi(size_option);
    Shell(Host() + kFfmpeg + "-f rawvideo -pix_fmt rgb48le -s " + std::to_string(kSide) + "x" + std::to_string(kSide) +
          " -i codes.rgb -vf " + (row.three_d ? "lut3d" : "lut1d") + "=lut.cube -f rawvideo -pix_fmt rgb48le out.rgb");
    const std::vector<uint16_t> out = Samples16(ReadFile(dir_ / "out.rgb"));
    ASSERT_EQ(out.size(), frame.size());
    double worst = 0, away = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
      const double error = std::fabs(out[i] - exact[frame[i]] * 65535);
      worst = std::max(worst, error);
      if (std::fabs(frame[i] - step) > 65535.0 / (size - 1) + 1) away = std::max(away, error);
    }
    std::cout << row.line << "\n  measured: " << worst << " | " << away << "\n";
    EXPECT_LE(worst, row.worst);
    EXPECT_LE(away, row.away);
    EXPECT_GE(worst, 0.9 * row.worst) << "the README's figure is loose";
    EXPECT_GE(away, 0.9 * row.away) << "the README's figure is loose";
    worst_of_size[row.three_d][size] = worst;
  }
  for (const auto& [size, worst] : worst_of_size[1]) {
    if (worst_of_size[0].contains(size)) {
      EXPECT_EQ(worst, worst_of_size[0][size]) << size << " points";
    }
  }
}

// Sizes beyond the format's are refused as a usage error, and nothing is written.
TEST_F(CubeLutTest, SizesBeyondTheFormatsAreRefused) {
  for (const char* options : {"--size 65537", "--size 1", "--3d --size 257"}) {
    EXPECT_EQ(Run(std::string("lut ") + options + " lut.cube"), 2) << options;
    EXPECT_NE(Stderr().find(std::string(options).find("3d") != std::string::npos ? "2 to 256" : "2 to 65536"),
              std::string::npos)
        << Stderr();
    EXPECT_FALSE(fs::exists(dir_ / "lut.cube")) << options;
  }
}

}  // namespace
}  // namespace tovrangel

// Runs the built tovrangel program as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "conversion/convert_frame.h"

namespace tovrangel {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

void WriteFile(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::string Bytes(const std::vector<YcPixel>& pixels) {
  return std::string(reinterpret_cast<const char*>(pixels.data()), pixels.size() * sizeof(YcPixel));
}

std::vector<YcPixel> RandomPixels(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> any(-32768, 32767);
  std::vector<YcPixel> pixels(count);
  for (auto& p : pixels) {
    p = {static_cast<int16_t>(any(random)), static_cast<int16_t>(any(random)), static_cast<int16_t>(any(random))};
  }
  return pixels;
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tovrangel-tool-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteFile(dir_ / "stderr.txt", "");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the tool in the test's directory; returns its exit status.
  int Run(const std::string& args) {
    const std::string command = "cd '" + dir_.string() + "' && '" TOVRANGEL_TOOL "' " + args + " 2>stderr.txt";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Stderr() { return ReadFile(dir_ / "stderr.txt"); }
  std::size_t FilesInDir() { return std::distance(fs::directory_iterator(dir_), fs::directory_iterator()); }

  fs::path dir_;
};

TEST_F(ToolTest, RawModeConvertsEveryFrameAsConvertFrameDoes) {
  constexpr int32_t kWidth = 37, kHeight = 23, kFrames = 3;
  const std::vector<YcPixel> input = RandomPixels(std::size_t{kWidth} * kHeight * kFrames, 7);
  std::vector<YcPixel> expected = input;
  for (int f = 0; f < kFrames; ++f) {
    ConvertFrame(expected.data() + std::size_t{kWidth} * kHeight * f, kWidth, kHeight, kWidth);
  }
  WriteFile(dir_ / "in.yc", Bytes(input));

  ASSERT_EQ(Run("--size 37x23 --format yc in.yc out.yc"), 0) << Stderr();
  EXPECT_EQ(ReadFile(dir_ / "out.yc"), Bytes(expected));

  ASSERT_EQ(Run("--size 37x23 --format yc - - < in.yc > piped.yc"), 0) << Stderr();
  EXPECT_EQ(ReadFile(dir_ / "piped.yc"), Bytes(expected));

  ASSERT_EQ(Run("--size 37x23 --format yc in.yc in.yc"), 0) << Stderr();
  EXPECT_EQ(ReadFile(dir_ / "in.yc"), Bytes(expected));
  EXPECT_EQ(FilesInDir(), 4u) << "a temporary file was left behind";
}

TEST_F(ToolTest, BadInputGivesOneLineErrorAndLeavesOutputAsItWas) {
  WriteFile(dir_ / "in.yc", Bytes(RandomPixels(4 * 3 * 2 + 5, 11)));  // two frames of 4x3, then 5 pixels
  WriteFile(dir_ / "short.yc", std::string(4 * 3 * 6 + 7, '\0'));
  fs::create_directory(dir_ / "folder");
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {"--size 0x3 --format yc short.yc out.yc", "width must be at least 1"},
      {"--size 4x-3 --format yc short.yc out.yc", "height must be at least 1"},
      {"--size 4 --format yc short.yc out.yc", "is not WIDTHxHEIGHT"},
      {"--size 4x3x2 --format yc short.yc out.yc", "is not WIDTHxHEIGHT"},
      {"--size 4xthree --format yc short.yc out.yc", "is not WIDTHxHEIGHT"},
      {"--size 99999999999x3 --format yc short.yc out.yc", "width is too large"},
      {"--size 2147483647x2147483647 --format yc short.yc out.yc", "too large for one frame"},
      {"--size 4x3 --format yuv short.yc out.yc", "unknown format 'yuv'"},
      {"--size 4x3 --format yc missing.yc out.yc", "cannot read 'missing.yc': No such file"},
      {"--size 4x3 --format yc folder out.yc", "cannot read 'folder': it is a directory"},
      {"--size 4x3 --format yc short.yc out.yc", "input ends inside frame 2: it has 7 of 72 bytes"},
      {"--size 4x3 --format yc in.yc out.yc", "input ends inside frame 3: it has 30 of 72 bytes"},
      {"--size 4x3 --format yc short.yc folder", "cannot write 'folder': it is a directory"},
      {"--size 4x3 --format yc short.yc no-such-dir/out.yc", "cannot create a file beside 'no-such-dir/out.yc'"},
      {"--format yc short.yc out.yc", "--size WIDTHxHEIGHT is required"},
  };
  for (const auto& c : cases) {
    WriteFile(dir_ / "out.yc", "precious");
    const std::size_t files = FilesInDir();
    EXPECT_NE(Run(c.args), 0) << c.args;
    const std::string error = Stderr();
    EXPECT_NE(error.find(c.message), std::string::npos) << c.args << "\n" << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << c.args << "\n" << error;
    EXPECT_EQ(ReadFile(dir_ / "out.yc"), "precious") << c.args;
    EXPECT_EQ(FilesInDir(), files) << c.args << ": a temporary file was left behind";
  }
}

TEST_F(ToolTest, DemoWritesTheFrameBeforeAndAfterConversion) {
  ASSERT_EQ(Run("demo results > summary.txt"), 0) << Stderr();
  const std::string before = ReadFile(dir_ / "results/before.yc");
  ASSERT_EQ(before.size(), 640u * 360u * 6u);
  std::vector<YcPixel> expected(640 * 360);
  std::memcpy(expected.data(), before.data(), before.size());
  ConvertFrame(expected.data(), 640, 360, 640);
  EXPECT_EQ(ReadFile(dir_ / "results/after.yc"), Bytes(expected));
  EXPECT_NE(ReadFile(dir_ / "summary.txt").find("pixels changed"), std::string::npos);
}

}  // namespace
}  // namespace tovrangel

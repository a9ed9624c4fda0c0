// Runs the built tovrangel program as a user would.
#include "tests/tool_fixture.h"

#include <cstring>

#include "conversion/convert_frame.h"
#include "conversion/samples/curve_table.h"
#include "conversion/transfer_curves.h"
#include "conversion/samples/ycbcr_pass.h"
#include "tool/formats/png/png_file.h"
#include "tool/pipeline/thread_pool.h"

namespace tovrangel {
namespace {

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

// rgb48le: each sample through the curves, rounded once; with --host-pixel,
// through the host's pixel as the host makes it.
TEST_F(ToolTest, Rgb48leFramesGoThroughTheCurvesOrTheHostPixel) {
  constexpr int32_t kWidth = 37, kHeight = 29, kFrames = 3;
  const std::size_t frame_samples = std::size_t{3} * kWidth * kHeight;
  std::vector<uint16_t> input = RandomSamples(frame_samples * kFrames, 65535, 4);
  input[0] = input[1] = input[2] = 65535;
  WriteFile(dir_ / "in.rgb", Bytes(input));

  const std::vector<uint16_t> curve = CurveCodes(65535, 65535);
  std::vector<uint16_t> expected = input;
  for (uint16_t& s : expected) s = curve[s];
  ASSERT_EQ(Run("--size 37x29 --format rgb48le - - < in.rgb > out.rgb"), 0) << Stderr();
  EXPECT_EQ(ReadFile(dir_ / "out.rgb"), Bytes(expected));
  EXPECT_EQ(expected[0], 65535) << "white is white";

  // A picture of the same samples takes the same route.
  std::vector<uint16_t> host;
  tool::ThreadPool pool(2);
  for (int f = 0; f < kFrames; ++f) {
    tool::Image frame{kWidth, kHeight, tool::kRgb48Layout, {}, {}, false, {}};
    frame.samples.assign(input.begin() + frame_samples * f, input.begin() + frame_samples * (f + 1));
    tool::ConvertImage(frame, true, pool);
    host.insert(host.end(), frame.samples.begin(), frame.samples.end());
  }
  ASSERT_EQ(Run("--host-pixel --size 37x29 --format rgb48le in.rgb host.rgb"), 0) << Stderr();
  EXPECT_EQ(ReadFile(dir_ / "host.rgb"), Bytes(host));
}

// yuv444p16le, BT.709 at limited range: each pixel as the Y'CbCr route
// defines it, in place, planes and all; what the codes cannot hold is clipped
// and counted in a note.
TEST_F(ToolTest, Yuv444p16leFramesGoThroughTheYcbcrConversion) {
  constexpr int32_t kWidth = 23, kHeight = 11, kFrames = 2;
  constexpr std::size_t kPlane = std::size_t{kWidth} * kHeight;
  std::vector<uint16_t> input = RandomSamples(3 * kPlane * kFrames, 65535, 5);
  for (int c = 0; c < 3; ++c) input[c * kPlane] = c == 0 ? 60160 : 32768;  // white
  WriteFile(dir_ / "in.yuv", Bytes(input));
  ASSERT_EQ(Run("--size 23x11 --format yuv444p16le in.yuv out.yuv"), 0) << Stderr();

  const YcbcrConversion conversion{MakeYcbcrMatrix(kBt709Weights), LimitedRange(16), LimitedRange(16)};
  std::vector<uint16_t> expected = input;
  int64_t clipped = 0;
  for (int f = 0; f < kFrames; ++f) {
    uint16_t* y = expected.data() + 3 * kPlane * f;
    std::vector<float> cb(kPlane), cr(kPlane);
    for (std::size_t i = 0; i < kPlane; ++i) {
      cb[i] = static_cast<float>(y[kPlane + i]) - 32768.0f;
      cr[i] = static_cast<float>(y[2 * kPlane + i]) - 32768.0f;
    }
    clipped += ConvertYcbcrPlain(conversion, {y, cb.data(), cr.data(), y, y + kPlane, y + 2 * kPlane, kWidth * kHeight},
                                 DecodeBreakpoint());
  }
  EXPECT_EQ(ReadFile(dir_ / "out.yuv"), Bytes(expected));
  EXPECT_EQ(expected[0], 60160);
  EXPECT_EQ(expected[kPlane], 32768);
  EXPECT_GT(clipped, 0) << "random codes reach beyond what the curves leave in range";
  EXPECT_NE(Stderr().find("note: " + std::to_string(clipped) + " samples lay beyond what 16-bit Y'CbCr at limited "
                          "range holds, and were clipped to it in 'out.yuv'"),
            std::string::npos)
      << Stderr();
}

// Frames larger than the 16 MiB a frame's buffer grows by at a time, and more
// of them than are in flight, so that buffers grow while holding part of a
// frame and are read into again: through a pipe, where the bytes come a piece
// at a time, and from a file, whose frames' memory is taken before the first
// is read. Each frame differs from the one before, so that nothing of one can
// pass for the next.
TEST_F(ToolTest, LargeFramesThroughGrowingAndReusedBuffersComeOutWhole) {
  constexpr int32_t kWidth = 2048, kHeight = 1400, kFrames = 5;
  static_assert(std::size_t{6} * kWidth * kHeight > std::size_t{16} << 20);
  std::vector<uint16_t> samples = RandomSamples(std::size_t{3} * kWidth * kHeight * kFrames, 65535, 23);
  WriteFile(dir_ / "in.rgb", Bytes(samples));
  const std::vector<uint16_t> curve = CurveCodes(65535, 65535);
  for (uint16_t& s : samples) s = curve[s];
  const std::string expected = Bytes(samples);

  for (const char* command : {"cat in.rgb | '" TOVRANGEL_TOOL "' --size 2048x1400 --format rgb48le - out.rgb",
                              "'" TOVRANGEL_TOOL "' --size 2048x1400 --format rgb48le in.rgb out.rgb"}) {
    ASSERT_EQ(std::system(("cd '" + dir_.string() + "' && " + command).c_str()), 0) << command;
    EXPECT_TRUE(ReadFile(dir_ / "out.rgb") == expected) << command;
  }
}

// Bands of rows and frames in flight on any number of threads; 257 rows is
// no multiple of any band height the pool picks.
TEST_F(ToolTest, OutputIsIdenticalForEveryThreadCount) {
  WriteFile(dir_ / "in.yc", Bytes(RandomPixels(std::size_t{61} * 257 * 5, 21)));
  WriteFile(dir_ / "in.rgb", Bytes(RandomSamples(std::size_t{3} * 61 * 257 * 5, 65535, 22)));
  for (const char* format : {"yc", "rgb48le", "yuv444p16le"}) {
    const std::string in = std::string(format) == "yc" ? "in.yc" : "in.rgb";
    std::string first;
    for (int threads : {1, 2, 8}) {
      const std::string out = "out-" + std::to_string(threads);
      ASSERT_EQ(Run("--threads " + std::to_string(threads) + " --size 61x257 --format " + format + " " + in + " " + out),
                0)
          << Stderr();
      const std::string result = ReadFile(dir_ / out);
      ASSERT_EQ(result.size(), std::size_t{61} * 257 * 5 * 6);
      if (first.empty()) {
        first = result;
      } else {
        EXPECT_TRUE(result == first) << format << " with " << threads << " threads differs from 1 thread";
      }
    }
  }
}

// `script` gives the tool a terminal for its standard error.
TEST_F(ToolTest, ProgressLineOnlyOnATerminalAndNotWhenQuiet) {
  WriteFile(dir_ / "in.yc", Bytes(RandomPixels(std::size_t{8} * 8 * 5, 3)));
  const std::string convert = "'" TOVRANGEL_TOOL "' --size 8x8 --format yc in.yc out.yc";
  ASSERT_EQ(std::system(("cd '" + dir_.string() + "' && script -qec \"" + convert + "\" /dev/null > tty.txt").c_str()), 0);
  EXPECT_NE(ReadFile(dir_ / "tty.txt").find("5/5 frames (100%)"), std::string::npos) << ReadFile(dir_ / "tty.txt");

  ASSERT_EQ(std::system(("cd '" + dir_.string() + "' && script -qec \"" + convert + " --quiet\" /dev/null > quiet.txt").c_str()), 0);
  EXPECT_EQ(ReadFile(dir_ / "quiet.txt"), "");

  ASSERT_EQ(Run("--size 8x8 --format yc in.yc out.yc"), 0);
  EXPECT_EQ(Stderr(), "") << "a progress line on a file";
}

TEST_F(ToolTest, BadInputGivesOneLineErrorAndLeavesOutputAsItWas) {
  WriteFile(dir_ / "in.yc", Bytes(RandomPixels(4 * 3 * 2 + 5, 11)));  // two frames of 4x3, then 5 pixels
  WriteFile(dir_ / "short.yc", std::string(4 * 3 * 6 + 7, '\0'));
  WriteFile(dir_ / "empty.yc", "");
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
      {"--size 4x3 --format rgb48le short.yc out.yc", "'short.yc' ends inside frame 2: it has 7 of 72 bytes"},
      {"--size 4x3 --format rgb48le - out.yc < short.yc", "standard input ends inside frame 2: it has 7 of 72 bytes"},
      {"--threads 0 --size 4x3 --format yc in.yc out.yc", "--threads takes a whole number from 1 to 1024, not '0'"},
      {"--threads abc --size 4x3 --format yc in.yc out.yc", "--threads takes a whole number from 1 to 1024, not 'abc'"},
      {"--size 4x3 --format yc missing.yc out.yc", "cannot read 'missing.yc': No such file"},
      {"--size 4x3 --format yc 'new\nline.yc' out.yc", "cannot read 'new\\nline.yc': No such file"},
      {"--size 4x3 --format yc \"$(printf 'red\\033[31m.yc')\" out.yc", "cannot read 'red\\x1b[31m.yc'"},
      // C1 controls: CSI as UTF-8 and as a lone byte; other characters stay as they are.
      {"--size 4x3 --format yc \"$(printf 'c\\302\\2331m\\303\\251.yc')\" out.yc", "cannot read 'c\\xc2\\x9b1m\xc3\xa9.yc'"},
      {"--size 4x3 --format yc \"$(printf 'c\\2331m.yc')\" out.yc", "cannot read 'c\\x9b1m.yc'"},
      {"--size 4x3 --format yc folder out.yc", "cannot read 'folder': it is a directory"},
      {"--size 4x3 --format yc short.yc out.yc", "'short.yc' ends inside frame 2: it has 7 of 72 bytes"},
      {"--size 4x3 --format yc in.yc out.yc", "'in.yc' ends inside frame 3: it has 30 of 72 bytes"},
      {"--size 1x1908874400 --format yc short.yc out.yc", "ends inside frame 1: it has 79 of 11453246400 bytes"},
      {"--size 4x3 --format yc empty.yc out.yc", "'empty.yc' is empty: there is no frame to convert"},
      {"--size 40000x40000 --format yc - out.yc < empty.yc", "standard input is empty"},
      {"--size 4x3 --format yc short.yc folder", "cannot write 'folder': it is a directory"},
      {"--size 4x3 --format yc short.yc no-such-dir/out.yc", "cannot create a file beside 'no-such-dir/out.yc'"},
      {"--format yc short.yc out.yc", "--size WIDTHxHEIGHT is required"},
  };
  for (const auto& c : cases) {
    ExpectCleanFailure(c.args, c.message, "out.yc");
  }
}

// A stream that ends inside a frame: every complete frame before it still
// comes out, then the error.
TEST_F(ToolTest, TruncatedStreamThroughAPipeWritesEveryCompleteFrame) {
  const std::vector<YcPixel> input = RandomPixels(std::size_t{5} * 4 * 3, 12);
  std::vector<YcPixel> expected = input;
  for (int f = 0; f < 3; ++f) ConvertFrame(expected.data() + 12 * f, 4, 3, 4);
  expected.resize(3 * 12);
  WriteFile(dir_ / "in.yc", Bytes(input));
  const std::size_t cut = 3 * 72 + 40;
  for (const char* threads : {"1", "4"}) {
    const std::string shell = "head -c " + std::to_string(cut) + " in.yc | '" TOVRANGEL_TOOL "' --threads " + threads +
                              " --size 4x3 --format yc - - > out.yc 2>stderr.txt";
    EXPECT_NE(std::system(("cd '" + dir_.string() + "' && " + shell).c_str()), 0);
    EXPECT_EQ(ReadFile(dir_ / "out.yc"), Bytes(expected)) << threads << " threads";
    EXPECT_NE(Stderr().find("standard input ends inside frame 4: it has 40 of 72 bytes"), std::string::npos) << Stderr();
  }
}

// Heights up to the largest --size accepts split into bands that cover every
// row once, with no arithmetic wrapping on the way.
TEST(BandsTest, CoverEveryHeightWithoutOverflow) {
  for (const int32_t height : {1, 7, 257, 1908874400, 2147483646, 2147483647}) {
    for (const int threads : {1, 3, 8, 1024}) {
      const tool::Bands bands = tool::SplitRows(height, threads);
      ASSERT_GE(bands.rows, 1);
      ASSERT_GE(bands.count, 1);
      EXPECT_LE(bands.count, threads * 8) << height << " rows, " << threads << " threads";
      EXPECT_LT(int64_t{bands.rows} * (bands.count - 1), height) << height << " rows, " << threads << " threads";
      EXPECT_GE(int64_t{bands.rows} * bands.count, height) << height << " rows, " << threads << " threads";
    }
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

// What a converted video is written as: the container and codec OUT and the
// input ask for, --codec, --chroma and --depth, the pixels of subsampled and
// shallower outputs, chapters, field order, and names of raw streams.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "conversion/samples/ycbcr.h"
#include "tests/video_fixture.h"

namespace tovrangel {
namespace {

// Audio that MP4, MOV and Matroska all hold, so that only the video decides.
const Clip kH264{"in.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac"};
const Clip kProres{"in.mov", "-c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le -c:a aac"};
const Clip kFfv1{"in.mkv", "-c:v ffv1 -pix_fmt yuv422p10le -c:a flac -c:s srt"};
// DNxHR codes frames of 256x120 and more.
constexpr const char* kTableSize = "256x120";

// The table of outputs the README gives, row by row: the file decodes, every
// frame of it, its codec, profile and pixel format are those of the table,
// and audio and subtitles are copied packet for packet.
TEST_F(VideoTest, OutputsAreWhatTheContainerAndCodecSay) {
  MakeClip(kH264, kTableSize);
  MakeClip(kProres, kTableSize);
  MakeClip(kFfv1, kTableSize);
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=" + kTableSize +
        ":rate=10:duration=0.6 -c:v libx264 -pix_fmt yuv420p video.mp4");
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=" + kTableSize + ":rate=10:duration=0.6 " +
        "-vf \"format=yuva444p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='X'\" -c:v ffv1 alpha.mkv");
  const struct {
    const char* in;
    const char* args;
    const char* out;
    const char* encoder;
    const char* expected;  // codec, profile and pixel format as FFmpeg's decoder gives them
  } rows[] = {
      // Without --codec: Matroska is FFV1; elsewhere the input's codec family, or the container's usual one.
      {"in.mp4", "", "out.mkv", "ffv1", "ffv1,unknown,yuv444p16le"},
      {"in.mp4", "", "out.mp4", "libx264", "h264,High,yuv420p"},
      {"in.mp4", "", "out.mov", "libx264", "h264,High,yuv420p"},
      {"in.mp4", "", "out.ts", "libx264", "h264,High,yuv420p"},
      {"in.mp4", "", "out.avi", "libx264", "h264,High,yuv420p"},
      {"in.mov", "", "out.mov", "prores_ks", "prores,HQ,yuv422p10le"},
      {"in.mov", "", "out.mp4", "libx264", "h264,High 4:2:2,yuv422p10le"},
      {"video.mp4", "", "out.webm", "libvpx-vp9", "vp9,Profile 0,yuv420p"},
      // --codec, --chroma and --depth.
      {"in.mp4", "--codec prores", "out.mov", "prores_ks", "prores,HQ,yuv422p10le"},
      {"in.mp4", "--codec prores --chroma 444", "out.mov", "prores_ks", "prores,4444,yuv444p12le"},
      {"alpha.mkv", "--codec prores", "out.mov", "prores_ks", "prores,4444,yuva444p12le"},
      {"in.mkv", "--codec prores", "out.mkv", "prores_ks", "prores,HQ,yuv422p10le"},
      {"in.mp4", "--codec dnxhr", "out.mov", "dnxhd", "dnxhd,DNXHR HQX,yuv422p10le"},
      {"in.mp4", "--codec dnxhr --chroma 444", "out.mov", "dnxhd", "dnxhd,DNXHR 444,yuv444p10le"},
      {"in.mp4", "--codec ffvhuff", "out.mkv", "ffvhuff", "ffvhuff,unknown,yuv444p16le"},
      {"in.mp4", "--codec ffvhuff", "out.mov", "ffvhuff", "ffvhuff,unknown,yuv444p16le"},
      {"in.mp4", "--codec ffv1", "out.mov", "ffv1", "ffv1,unknown,yuv444p16le"},
      {"in.mp4", "--codec ffv1 --chroma 420 --depth 10", "out.mkv", "ffv1", "ffv1,unknown,yuv420p10le"},
      {"in.mp4", "--codec h265", "out.mp4", "libx265", "hevc,Main,yuv420p"},
      {"in.mov", "--codec h265", "out.mkv", "libx265", "hevc,Rext,yuv422p10le"},
      {"in.mp4", "--codec h264 --chroma 444 --depth 10", "out.mkv", "libx264",
       "h264,High 4:4:4 Predictive,yuv444p10le"},
      {"video.mp4", "--codec vp9 --chroma 444 --depth 10", "out.webm", "libvpx-vp9", "vp9,Profile 3,yuv444p10le"},
      {"video.mp4", "--codec vp9", "out.mp4", "libvpx-vp9", "vp9,Profile 0,yuv420p"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.in) + " " + row.args + " " + row.out);
    if (!HasEncoder(row.encoder)) {
      std::printf("skipped: this FFmpeg build has no %s encoder\n", row.encoder);
      continue;
    }
    std::filesystem::remove(dir_ / row.out);
    ASSERT_EQ(Run(std::string("-q ") + row.args + " " + row.in + " " + row.out), 0) << Stderr();
    // MPEG-TS lists its streams once more in its program; the first line is the stream.
    const std::string probed =
        Shell(std::string("ffprobe -v error -select_streams v:0 -count_frames ") +
              "-show_entries stream=codec_name,profile,pix_fmt,nb_read_frames -of csv=p=0 " + row.out);
    EXPECT_EQ(probed.substr(0, probed.find('\n') + 1),
              std::string(row.expected) + "," + std::to_string(kFrames) + "\n");
    if (std::string(row.out) == "out.ts") {
      // MPEG-TS carries AAC with ADTS headers, which its muxer adds to each packet.
      EXPECT_EQ(PacketHashes(row.out, "a").size(), PacketHashes(row.in, "a").size());
    } else {
      EXPECT_EQ(PacketHashes(row.out, "a"), PacketHashes(row.in, "a"));
    }
    EXPECT_EQ(PacketHashes(row.out, "s"), PacketHashes(row.in, "s"));
    // Every output declares the sRGB transfer, also where the encoder writes
    // the frames' own declaration (ProRes).
    const std::string transfer = Probe(row.out, "-select_streams v:0 -show_entries stream=color_transfer");
    EXPECT_EQ(transfer.substr(0, transfer.find('\n') + 1), "color_transfer=iec61966-2-1\n");
    // x264 and x265 write their settings into the stream.
    const std::string encoder = row.encoder;
    if (encoder == "libx264" || encoder == "libx265") {
      const std::string crf = encoder == "libx264" ? "crf=16.0" : "crf=18.0";
      EXPECT_NE(ReadFile(dir_ / row.out).find(crf), std::string::npos) << crf;
    }
    if (encoder == "libx265" && std::string(row.out) == "out.mp4") {
      EXPECT_EQ(Probe(row.out, "-select_streams v:0 -show_entries stream=codec_tag_string"), "codec_tag_string=hvc1\n");
    }
    if (std::string(row.in) == "alpha.mkv") {
      // Alpha is carried over: the ramp across the frame, 0 to 255 of 255,
      // within a 10-bit code.
      const std::vector<uint16_t> out = Samples16(DecodeRaw(row.out, "yuva444p12le"));
      const int width = 256, plane = width * 120;
      ASSERT_GE(out.size(), std::size_t(4 * plane));
      for (int i = 0; i < plane; ++i) {
        EXPECT_NEAR(out[3 * plane + i] / 4095.0, (i % width) / 255.0, 1.0 / 1023) << "pixel " << i;
      }
    }
  }
}

// --chroma and --depth that a codec does not take, and --crf or --preset
// that it does not take, are one line naming what it takes.
TEST_F(VideoTest, FormatsACodecDoesNotTakeAreRefused) {
  MakeClip(kH264);
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {"--codec prores --chroma 420 in.mp4 out.mov", "ProRes is written here at 422 or 444 (--chroma 420"},
      {"--codec h264 --depth 12 in.mp4 out.mp4", "H.264 is written here at 4:2:0 with 8 or 10 bits (--depth 12"},
      {"--codec dnxhr --depth 8 in.mp4 out.mov", "DNxHR is written here at 4:2:2 with 10 bits"},
      {"--chroma 411 in.mp4 out.mp4", "--chroma takes 420, 422 or 444, not 411"},
      {"--depth 9 in.mp4 out.mp4", "--depth takes 8, 10, 12 or 16, not 9"},
      {"--codec prores --crf 10 in.mp4 out.mov", "ProRes has fixed quality: --crf is for h264, h265 and vp9"},
      {"--codec vp9 --preset slow in.mp4 out.mkv", "unknown --preset 'slow' for VP9 (known: best, good, realtime)"},
      {"--codec vp9 --crf 64 in.mp4 out.mkv", "--crf for VP9 must be between 0 and 63"},
      {"--codec dnxhr in.mp4 out.mkv", "a Matroska file cannot hold DNxHR video (write a .mov file"},
      // The encoder's own reason, though its frame threads give none.
      {"--threads 4 --codec dnxhr in.mp4 out.mov",
       "cannot open the DNxHR encoder: Input dimensions too small, input must be at least 256x120"},
      {"--chroma 420 in.png out.png", "are for video files"},
      {"in.mp4 out.webm", "a WebM file cannot hold stream #1 (audio, aac) of 'in.mp4' (write a .mkv, .mp4 or .mov file)"},
  };
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=8x8 -frames:v 1 in.png");
  for (const auto& c : cases) ExpectCleanFailure(c.args, c.message, c.args.substr(c.args.rfind(' ') + 1));
}

// A 4:4:4 output shallower than 16 bits comes from the route directly: every
// sample of every frame within half a code of the curves on the exact input
// (frames whose buffers are used again among them).
TEST_F(VideoTest, ShallowerFourFourFourOutputFollowsTheCurves) {
  constexpr int kWidth = 32, kHeight = 8, kFrameCount = 8;
  const InputKind kind{"yuv444p10le", 10, false};
  const auto pixels = FixturePixels(kind, kWidth * kHeight);
  std::string frames;
  for (int f = 0; f < kFrameCount; ++f) frames += Planar(pixels, kind.bits);
  WriteFile(dir_ / "in.raw", frames);
  EncodeRaw("in.raw", kind.format, "32x8", "-colorspace bt709 -color_range tv", "in.mkv");
  const struct {
    const char* args;
    const char* format;
    int bits;
  } outputs[] = {{"--codec ffvhuff --depth 10", "yuv444p10le", 10}, {"--depth 8", "yuv444p", 8}};
  for (const auto& output : outputs) {
    SCOPED_TRACE(output.args);
    ASSERT_EQ(Run(std::string("-q ") + output.args + " in.mkv out.mkv"), 0) << Stderr();
    const std::string raw = DecodeRaw("out.mkv", output.format);
    const std::vector<uint16_t> wide = Samples16(raw);
    const std::size_t plane = pixels.size();
    ASSERT_EQ(raw.size(), kFrameCount * plane * 3 * (output.bits > 8 ? 2 : 1));
    const long double scale = std::ldexp(1.0L, output.bits - 16);  // limited range scales by powers of two
    const long double max = std::ldexp(1.0L, output.bits) - 1;
    for (std::size_t i = 0; i < plane; ++i) {
      const auto exact = ExactBt709(kind.bits, kind.full, pixels[i][0], pixels[i][1], pixels[i][2]);
      for (int f = 0; f < kFrameCount; ++f) {
        for (int c = 0; c < 3; ++c) {
          const std::size_t at = (f * 3 + c) * plane + i;
          const long double code = output.bits > 8 ? wide[at] : static_cast<uint8_t>(raw[at]);
          const long double want = std::clamp(exact[c] * scale, 0.0L, max);
          ASSERT_LE(std::abs(code - want), 0.5L + 1e-6L) << "frame " << f << ", pixel " << i << ", component " << c;
        }
      }
    }
  }
}

// A subsampled output is the curves' exact 4:4:4 values brought down the
// documented way and rounded once, at the output's depth: luma within half a
// code of the long double evaluation; each colour difference [1 2 1] / 4
// across at left siting and, for 4:2:0, [1 3 3 1] / 8 between two rows,
// mirrored at the edges, of the exact values, within half a code of the long
// double average (and for 8 bits, of the values of the previous two roundings
// it would not be). Black, white and neutral land on the output's codes
// exactly, and the siting is tagged.
TEST_F(VideoTest, SubsampledOutputIsTheExactResultBroughtDownRoundedOnce) {
  // An odd height, and chroma sited on the first column: the edges count.
  // (FFVHuff codes 8-bit 4:2:2 only at even widths.) The first rows are
  // black and white, with neutral colour differences.
  constexpr int kWidth = 18, kHeight = 9, kLevelRows = 6;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> code(4000, 61000);
  std::vector<uint16_t> planes(3 * kWidth * kHeight);
  for (int i = 0; i < kWidth * kHeight; ++i) {
    const bool level = i < kLevelRows * kWidth;
    planes[i] = level ? (i % 2 == 0 ? 4096 : 60160) : code(random);
    for (int c = 1; c < 3; ++c) planes[c * kWidth * kHeight + i] = level ? 32768 : code(random);
  }
  WriteFile(dir_ / "in.raw", Bytes(planes));
  EncodeRaw("in.raw", "yuv444p16le", "18x9", "-colorspace bt709 -color_range tv", "in.mkv");
  std::vector<std::array<long double, 3>> exact(kWidth * kHeight);
  for (int i = 0; i < kWidth * kHeight; ++i) {
    exact[i] = ExactBt709(16, false, planes[i], planes[kWidth * kHeight + i], planes[2 * kWidth * kHeight + i]);
  }

  const struct {
    const char* args;
    const char* format;
    int bits;
    int log2_h;
  } outputs[] = {{"--codec ffv1 --chroma 420 --depth 8", "yuv420p", 8, 1},
                 {"--chroma 420 --depth 10", "yuv420p10le", 10, 1},
                 {"--codec ffv1 --chroma 420 --depth 12", "yuv420p12le", 12, 1},
                 {"--codec ffvhuff --chroma 422 --depth 8", "yuv422p", 8, 0}};
  for (const auto& output : outputs) {
    SCOPED_TRACE(output.args);
    ASSERT_EQ(Run(std::string("-q ") + output.args + " in.mkv out.mkv"), 0) << Stderr();
    EXPECT_EQ(Probe("out.mkv", "-select_streams v:0 -show_entries stream=pix_fmt,chroma_location"),
              std::string("pix_fmt=") + output.format + "\nchroma_location=left\n");
    const std::string raw = DecodeRaw("out.mkv", output.format);
    const std::vector<uint16_t> wide = Samples16(raw);
    auto sample = [&](std::size_t at) -> long double {
      return output.bits > 8 ? wide[at] : static_cast<uint8_t>(raw[at]);
    };
    const long double scale = std::ldexp(1.0L, output.bits - 16);
    for (int i = 0; i < kWidth * kHeight; ++i) {
      ASSERT_LE(std::abs(sample(i) - exact[i][0] * scale), 0.5L + 1e-9L) << "luma " << i;
      if (i < kLevelRows * kWidth) {
        EXPECT_EQ(sample(i), planes[i] * scale) << "a level's luma, " << i;
      }
    }
    const int plane_width = (kWidth + 1) / 2;
    const int plane_height = (kHeight + (1 << output.log2_h) - 1) >> output.log2_h;
    ASSERT_EQ(raw.size() / (output.bits > 8 ? 2 : 1), std::size_t(kWidth * kHeight + 2 * plane_width * plane_height));
    auto mirror = [](int i, int n) { return i < 0 ? -i - 1 : i >= n ? 2 * n - 1 - i : i; };
    for (int c = 1; c <= 2; ++c) {
      for (int y = 0; y < plane_height; ++y) {
        for (int x = 0; x < plane_width; ++x) {
          long double sum = 0, weights = 0;
          const std::vector<std::pair<int, int>> rows =
              output.log2_h == 0
                  ? std::vector<std::pair<int, int>>{{y, 1}}
                  : std::vector<std::pair<int, int>>{{2 * y - 1, 1}, {2 * y, 3}, {2 * y + 1, 3}, {2 * y + 2, 1}};
          for (const auto& [row, row_weight] : rows) {
            for (const auto& [column, column_weight] : {std::pair{2 * x - 1, 1}, {2 * x, 2}, {2 * x + 1, 1}}) {
              sum += row_weight * column_weight * exact[mirror(row, kHeight) * kWidth + mirror(column, kWidth)][c];
              weights += row_weight * column_weight;
            }
          }
          const long double want = sum / weights * scale;
          const std::size_t at = kWidth * kHeight + (c - 1) * plane_width * plane_height + y * plane_width + x;
          ASSERT_LE(std::abs(sample(at) - want), 0.5L + 1e-9L) << "component " << c << " at " << x << ", " << y;
          if (2 * y + 2 < kLevelRows) {
            EXPECT_EQ(sample(at), std::ldexp(1.0L, output.bits - 1)) << "neutral at " << x << ", " << y;
          }
        }
      }
    }
  }
}

// Chapters, with their times and titles, in Matroska, MP4, MOV and WebM; a note
// where the container holds none.
TEST_F(VideoTest, ChaptersAreKept) {
  WriteFile(dir_ / "chapters.txt",
            ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=200\ntitle=One\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=200\nEND=400\ntitle=Two\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=400\nEND=600\ntitle=Three\n");
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=" + kSize +
        ":rate=10:duration=0.6 -i chapters.txt -map_metadata 1 -c:v libx264 in.mp4");
  const std::string chapters = "-show_entries chapter=start_time,end_time:chapter_tags=title";
  ASSERT_NE(Probe("in.mp4", chapters).find("title=Three"), std::string::npos);
  for (const char* out : {"out.mkv", "out.mp4", "out.mov", "out.webm"}) {
    SCOPED_TRACE(out);
    if (std::string(out) == "out.webm" && !HasEncoder("libvpx-vp9")) {
      std::printf("skipped WebM: this FFmpeg build has no libvpx-vp9 encoder\n");
      continue;
    }
    ASSERT_EQ(Run(std::string("-q in.mp4 ") + out), 0) << Stderr();
    EXPECT_EQ(Probe(out, chapters), Probe("in.mp4", chapters));
    EXPECT_EQ(Stderr().find("left out"), std::string::npos) << "MP4's chapter track comes as the chapters";
  }
  ASSERT_EQ(Run("-q in.mp4 out.ts"), 0) << Stderr();
  EXPECT_NE(Stderr().find("the 3 chapters of 'in.mp4' are left out: an MPEG-TS"), std::string::npos) << Stderr();
}

// Interlaced video stays tagged as it was: Matroska's field order, and each
// frame's flags as H.264 codes them, top or bottom field first.
TEST_F(VideoTest, FieldOrderIsKept) {
  for (const auto& [top, order] : {std::pair{"1", "tt"}, {"0", "bb"}}) {
    SCOPED_TRACE(order);
    Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=" + kSize + ":rate=10:duration=0.6 " +
          "-c:v libx264 -pix_fmt yuv420p -flags +ildct+ilme -top " + top + " in.mkv");
    const std::string field_order = "-select_streams v:0 -show_entries stream=field_order";
    ASSERT_EQ(Probe("in.mkv", field_order), std::string("field_order=") + order + "\n");
    const std::string frames = "-select_streams v:0 -show_entries frame=interlaced_frame,top_field_first";
    for (const char* out : {"out.mkv", "out.mp4"}) {
      ASSERT_EQ(Run(std::string("-q in.mkv ") + out), 0) << Stderr();
      if (std::string(out) == "out.mkv") {
        EXPECT_EQ(Probe(out, field_order), Probe("in.mkv", field_order));
      } else {
        EXPECT_EQ(Probe(out, frames), Probe("in.mkv", frames));
      }
    }
  }
}

// .yuv and .rgb are raw frames that the tool's --size and --format read back,
// as the note says; any other raw stream's name is refused, naming what to
// write instead.
TEST_F(VideoTest, RawStreamNamesGiveRawFramesOrAreRefused) {
  MakeClip({"in.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac"});
  ASSERT_EQ(Run("-q in.mp4 out.mkv"), 0) << Stderr();
  ASSERT_EQ(Run("-q in.mp4 out.yuv"), 0) << Stderr();
  EXPECT_NE(Stderr().find("stream #1 (audio, aac) of 'in.mp4' is left out: raw frames hold the video alone"),
            std::string::npos)
      << Stderr();
  EXPECT_NE(Stderr().find("'out.yuv' holds raw yuv444p16le frames and nothing else; tovrangel reads them back with "
                          "--size 64x48 --format yuv444p16le"),
            std::string::npos)
      << Stderr();
  EXPECT_TRUE(ReadFile(dir_ / "out.yuv") == DecodeRaw("out.mkv", "yuv444p16le"));
  ASSERT_EQ(Run("-q --size 64x48 --format yuv444p16le out.yuv back.yuv"), 0) << Stderr();
  EXPECT_EQ(fs::file_size(dir_ / "back.yuv"), fs::file_size(dir_ / "out.yuv"));

  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=" + kSize + ":rate=10:duration=0.3 -pix_fmt gbrp16le " +
        "-c:v ffv1 rgb.mkv");
  ASSERT_EQ(Run("-q rgb.mkv rgb-out.mkv"), 0) << Stderr();
  ASSERT_EQ(Run("-q rgb.mkv out.rgb"), 0) << Stderr();
  EXPECT_TRUE(ReadFile(dir_ / "out.rgb") == DecodeRaw("rgb-out.mkv", "rgb48le"));

  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {"in.mp4 out.rgb", "'out.rgb' names raw R'G'B' frames, but the video of 'in.mp4' is Y'CbCr"},
      {"--depth 10 in.mp4 out.yuv", "'out.yuv' is written as raw 16-bit 4:4:4 frames"},
      {"--codec h264 in.mp4 out.yuv", "--codec is for video files"},
      {"in.mp4 out.h264",
       "'out.h264' names a bare raw H.264 video stream, without timestamps, sound or colour tags "
       "(write a .mkv, .mp4 or .mov file; raw frames go to .yuv or .rgb)"},
      {"in.mp4 out.m2v", "names a bare raw MPEG-2 video stream"},
      {"in.mp4 out.mjpeg", "names a bare raw MJPEG video stream"},
      {"in.mp4 out.hevc", "names a bare raw HEVC video stream"},
      {"in.mp4 out.y4m", "a YUV4MPEG pipe file holds none of the codecs tovrangel writes (write a .mkv, .mp4 or .mov"},
  };
  for (const auto& c : cases) ExpectCleanFailure(c.args, c.message, c.args.substr(c.args.rfind(' ') + 1));
}

}  // namespace
}  // namespace tovrangel

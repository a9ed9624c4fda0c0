// Video files through the tovrangel program, on short clips that FFmpeg makes
// and FFmpeg reads back.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "conversion/samples/curve_table.h"
#include "conversion/transfer_curves.h"
#include "conversion/samples/ycbcr_pass.h"
#include "tests/video_fixture.h"
#include "tool/formats/video/codec.h"
#include "tool/formats/video/ffmpeg_ptr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <thread>

#include "tool/formats/video/ffmpeg_io.h"

namespace tovrangel {
namespace {

// H.264 4:2:0 that declares nothing (read as BT.709, limited range) with AAC,
// whose first packet lies before zero; FFV1 4:2:2 that declares BT.601 at
// full range, with FLAC and subtitles.
const Clip kClips[] = {
    {"in.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac"},
    {"in.mkv", "-c:v ffv1 -pix_fmt yuv422p10le -colorspace bt470bg -color_range pc -c:a flac -c:s srt"},
};

// For 8, 10, 12 and 16-bit input, limited and full range: reference black and
// white land exactly on the output's black and white, neutral stays neutral,
// and every sample lies within half an output code of the curves applied to
// the input's exact R'G'B', or is clipped where the output's codes end, as
// the note counts.
TEST_F(VideoTest, ExtendedGamutSamplesFollowTheCurvesAtEveryDepthAndRange) {
  constexpr int kWidth = 32, kHeight = 8;
  const InputKind kinds[] = {{"yuv444p", 8, false},     {"yuv444p", 8, true},      {"yuv444p10le", 10, false},
                             {"yuv444p10le", 10, true}, {"yuv444p12le", 12, false}, {"yuv444p12le", 12, true},
                             {"yuv444p16le", 16, false}, {"yuv444p16le", 16, true}};
  for (const InputKind& kind : kinds) {
    SCOPED_TRACE(std::string(kind.format) + (kind.full ? ", full range" : ", limited range"));
    const auto pixels = FixturePixels(kind, kWidth * kHeight);
    WriteFile(dir_ / "in.raw", Planar(pixels, kind.bits));
    EncodeRaw("in.raw", kind.format, "32x8",
              std::string("-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range ") +
                  (kind.full ? "pc" : "tv"),
              "in.mkv");
    ASSERT_EQ(Run("-q in.mkv out.mkv"), 0) << Stderr();
    EXPECT_EQ(Probe("out.mkv", "-select_streams v:0 -show_entries stream=pix_fmt,color_range,color_space"),
              "pix_fmt=yuv444p16le\ncolor_range=tv\ncolor_space=bt709\n");
    const std::vector<uint16_t> out = Samples16(DecodeRaw("out.mkv", "yuv444p16le"));
    ASSERT_EQ(out.size(), pixels.size() * 3);
    const std::size_t plane = pixels.size();
    auto at = [&](std::size_t i) { return std::array<uint16_t, 3>{out[i], out[plane + i], out[2 * plane + i]}; };
    EXPECT_EQ(at(0), (std::array<uint16_t, 3>{4096, 32768, 32768})) << "black";
    EXPECT_EQ(at(1), (std::array<uint16_t, 3>{60160, 32768, 32768})) << "white";
    int64_t clipped = 0;
    for (std::size_t i = 0; i < plane; ++i) {
      const auto exact = ExactBt709(kind.bits, kind.full, pixels[i][0], pixels[i][1], pixels[i][2]);
      for (int c = 0; c < 3; ++c) {
        const long double code = out[c * plane + i];
        if (exact[c] < -0.5L || exact[c] > 65535.5L) {
          ++clipped;
          EXPECT_EQ(code, exact[c] < 0 ? 0 : 65535) << "pixel " << i << ", component " << c;
        } else {
          EXPECT_LE(std::abs(code - exact[c]), 0.5L + 1e-6L) << "pixel " << i << ", component " << c;
        }
      }
    }
    if (clipped > 0) {
      EXPECT_NE(Stderr().find("note: " + std::to_string(clipped) + " samples lay beyond"), std::string::npos)
          << Stderr();
    } else {
      EXPECT_EQ(Stderr(), "");
    }
  }
}

// 4:2:0 chroma is brought to every pixel before the curves. Where it is the
// same over the whole frame, every pixel gets it exactly, whatever the
// siting, and the result is the curves on the exact input.
TEST_F(VideoTest, SubsampledChromaReachesEveryPixel) {
  constexpr int kWidth = 16, kHeight = 8;
  const InputKind kind{"yuv420p10le", 10, false};
  const uint16_t chroma[][2] = {{512, 512}, {300, 700}, {64, 960}};
  std::string raw;
  std::vector<std::array<uint16_t, 3>> expected_in;
  for (const auto& c : chroma) {
    const auto luma = FixturePixels(kind, kWidth * kHeight);
    std::vector<uint16_t> planes;
    for (const auto& p : luma) planes.push_back(p[0]);
    planes.insert(planes.end(), kWidth * kHeight / 4, c[0]);
    planes.insert(planes.end(), kWidth * kHeight / 4, c[1]);
    raw += Bytes(planes);
    for (const auto& p : luma) expected_in.push_back({p[0], c[0], c[1]});
  }
  WriteFile(dir_ / "in.raw", raw);
  for (const char* siting : {"left", "center", "topleft"}) {
    SCOPED_TRACE(siting);
    EncodeRaw("in.raw", kind.format, "16x8", std::string("-color_range tv -colorspace bt709 -chroma_sample_location ") +
                                                 siting,
              "in.mkv");
    ASSERT_EQ(Run("-q in.mkv out.mkv"), 0) << Stderr();
    const std::vector<uint16_t> out = Samples16(DecodeRaw("out.mkv", "yuv444p16le"));
    ASSERT_EQ(out.size(), expected_in.size() * 3);
    const std::size_t plane = kWidth * kHeight;
    for (std::size_t i = 0; i < expected_in.size(); ++i) {
      const std::size_t frame = i / plane, at = frame * 3 * plane + i % plane;
      const auto exact = ExactBt709(10, false, expected_in[i][0], expected_in[i][1], expected_in[i][2]);
      for (int c = 0; c < 3; ++c) {
        const long double clamped = std::clamp(std::round(exact[c]), 0.0L, 65535.0L);
        ASSERT_LE(std::abs(out[at + c * plane] - clamped), 0.5L) << "pixel " << i << ", component " << c;
      }
    }
  }
}

// A 16-bit Y'CbCr video comes out exactly as the raw yuv444p16le frames do,
// on one thread or many, and with IN as OUT; an R'G'B' one as rgb48le frames
// do, as R'G'B'.
TEST_F(VideoTest, FramesComeOutAsTheRawRoutesConvertThem) {
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=" + kSize + ":rate=10:duration=0.6 -pix_fmt yuv444p16le " +
        "-f rawvideo frames.yuv");
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=" + kSize + ":rate=10:duration=0.6 -pix_fmt rgb48le " +
        "-f rawvideo frames.rgb");
  EncodeRaw("frames.yuv", "yuv444p16le", kSize, "-color_range tv -colorspace bt709", "in.mkv");
  EncodeRaw("frames.rgb", "rgb48le", kSize, "-pix_fmt gbrp16le", "in-rgb.mkv");
  ASSERT_EQ(Run(std::string("--size ") + kSize + " --format yuv444p16le frames.yuv expected.yuv"), 0) << Stderr();
  ASSERT_EQ(Run(std::string("--size ") + kSize + " --format rgb48le frames.rgb expected.rgb"), 0) << Stderr();
  const std::string expected = ReadFile(dir_ / "expected.yuv");
  ASSERT_EQ(expected.size(), std::size_t{64} * 48 * 6 * kFrames);

  ASSERT_EQ(Run("-q in.mkv out.mkv"), 0) << Stderr();
  EXPECT_TRUE(DecodeRaw("out.mkv", "yuv444p16le") == expected) << "the frames differ from the raw route's";
  ASSERT_EQ(Run("-q --threads 1 in.mkv one-thread.mkv"), 0) << Stderr();
  EXPECT_TRUE(DecodeRaw("one-thread.mkv", "yuv444p16le") == expected) << "one thread";
  fs::copy_file(dir_ / "in.mkv", dir_ / "same.mkv");
  ASSERT_EQ(Run("-q same.mkv same.mkv"), 0) << Stderr();
  EXPECT_TRUE(DecodeRaw("same.mkv", "yuv444p16le") == expected) << "IN as OUT";

  ASSERT_EQ(Run("-q in-rgb.mkv out-rgb.mkv"), 0) << Stderr();
  EXPECT_EQ(Probe("out-rgb.mkv", "-select_streams v:0 -show_entries stream=pix_fmt,color_range,color_space"),
            "pix_fmt=gbrp16le\ncolor_range=pc\ncolor_space=gbr\n");
  EXPECT_TRUE(DecodeRaw("out-rgb.mkv", "rgb48le") == ReadFile(dir_ / "expected.rgb")) << "R'G'B'";

  // The result declares sRGB; the filter would take it as BT.709 again.
  ASSERT_EQ(Run("-q out.mkv again.mkv"), 0) << Stderr();
  EXPECT_NE(Stderr().find("'out.mkv' declares the transfer characteristic iec61966-2-1"), std::string::npos)
      << Stderr();
}

// --host-pixel: the host's own pixel, as for pictures and raw frames.
TEST_F(VideoTest, HostPixelRouteOnRequest) {
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=" + kSize + ":rate=10:duration=0.2 -pix_fmt rgb48le " +
        "-f rawvideo frames.rgb");
  EncodeRaw("frames.rgb", "rgb48le", kSize, "-pix_fmt gbrp16le", "in.mkv");
  ASSERT_EQ(Run(std::string("--host-pixel --size ") + kSize + " --format rgb48le frames.rgb expected.rgb"), 0);
  ASSERT_EQ(Run("-q --host-pixel in.mkv out.mkv"), 0) << Stderr();
  EXPECT_TRUE(DecodeRaw("out.mkv", "rgb48le") == ReadFile(dir_ / "expected.rgb"));
}

// Lossless codecs give 16-bit 4:4:4; lossy ones the input's subsampling and
// depth (in.mp4: 8-bit 4:2:0, in.mkv: 10-bit 4:2:2).
TEST_F(VideoTest, TimingAspectAudioAndSubtitlesAreKeptAndColourTagged) {
  const struct {
    const char* codec;
    const char* encoder;
    const char* out;
    const char* pix_fmt;  // from in.mp4; 4:4:4 or 4:2:2 10-bit from in.mkv
  } outputs[] = {
      {"ffv1", "ffv1", "out.mkv", "yuv444p16le"},
      {"h264", "libx264", "out.mp4", "yuv420p"},
      {"h265", "libx265", "out.mkv", "yuv420p"},
  };
  for (const Clip& clip : kClips) {
    MakeClip(clip);
    const std::string in = clip.name;
    // What the input declares, or BT.709 for what it does not.
    const std::string matrix = in == "in.mkv" ? "bt470bg" : "bt709";
    for (const auto& output : outputs) {
      SCOPED_TRACE(in + " with --codec " + output.codec);
      const std::string out = output.out;
      if (!HasEncoder(output.encoder)) {
        std::printf("skipped: this FFmpeg build has no %s encoder\n", output.encoder);
        continue;
      }
      if (in == "in.mkv" && out == "out.mp4") continue;  // MP4 holds no FLAC with subtitles in SRT
      ASSERT_EQ(Run(std::string("-q --codec ") + output.codec + " " + in + " " + out), 0) << Stderr();

      const std::string rates =
          "-select_streams v:0 -show_entries stream=r_frame_rate,avg_frame_rate,sample_aspect_ratio";
      EXPECT_EQ(Probe(out, rates), Probe(in, rates));
      EXPECT_NE(Probe(out, rates).find("sample_aspect_ratio=4:3"), std::string::npos);
      EXPECT_EQ(Probe(out, "-select_streams v:0 -show_entries "
                           "stream=pix_fmt,color_range,color_space,color_transfer,color_primaries"),
                std::string("pix_fmt=") +
                    (in == "in.mkv" && output.codec != std::string("ffv1") ? "yuv422p10le" : output.pix_fmt) +
                    "\ncolor_range=tv\ncolor_space=" + matrix +
                    "\ncolor_transfer=iec61966-2-1\ncolor_primaries=bt709\n");

      // Every frame at its time. A container that cannot hold times before
      // zero shifts the whole file, audio with video; Matroska keeps
      // milliseconds.
      const std::vector<double> video_in = Times(in, "v", "frame");
      const std::vector<double> video_out = Times(out, "v", "frame");
      ASSERT_EQ(video_in.size(), std::size_t{kFrames});
      ASSERT_EQ(video_out.size(), video_in.size());
      const double shift = Times(out, "a", "packet").at(0) - Times(in, "a", "packet").at(0);
      for (std::size_t i = 0; i < video_in.size(); ++i) {
        EXPECT_NEAR(video_out[i], video_in[i] + shift, 0.0011) << "frame " << i;
      }

      EXPECT_GT(PacketHashes(in, "a").size(), 5u);
      EXPECT_EQ(PacketHashes(out, "a"), PacketHashes(in, "a"));
      EXPECT_EQ(PacketHashes(in, "s").size(), in == "in.mkv" ? 2u : 0u);
      EXPECT_EQ(PacketHashes(out, "s"), PacketHashes(in, "s"));
    }
  }
}

// `script` gives the tool a terminal for its standard error. Matroska tells
// no frame count, only a duration.
TEST_F(VideoTest, ProgressLineCountsFramesFromTheContainer) {
  MakeClip(kClips[1]);
  ASSERT_EQ(std::system(("cd '" + dir_.string() +
                         "' && script -qec \"'" TOVRANGEL_TOOL "' in.mkv out.mkv\" /dev/null > tty.txt")
                            .c_str()),
            0);
  EXPECT_NE(ReadFile(dir_ / "tty.txt").find("6/6 frames (100%)"), std::string::npos) << ReadFile(dir_ / "tty.txt");
}

// A font attached to a Matroska file stays attached; MP4's mov_text
// subtitles, which Matroska does not hold, become its ASS with the same words.
TEST_F(VideoTest, AttachmentsAndTextSubtitlesReachMatroska) {
  MakeClip(kClips[1]);
  constexpr char kFont[] = "\0\1\0\0 not really a font";
  WriteFile(dir_ / "font.ttf", std::string(kFont, sizeof kFont - 1));
  Shell(std::string(kFfmpeg) +
        "-i in.mkv -attach font.ttf -metadata:s:t mimetype=application/x-truetype-font -map 0 -c copy font.mkv");
  ASSERT_EQ(Run("-q font.mkv out.mkv"), 0) << Stderr();
  const std::string attachment = "-select_streams t -show_entries stream=codec_name:stream_tags=filename,mimetype";
  EXPECT_EQ(Probe("out.mkv", attachment), Probe("font.mkv", attachment));
  EXPECT_NE(Probe("out.mkv", attachment).find("codec_name=ttf"), std::string::npos);
  Shell(std::string(kFfmpeg) + "-dump_attachment:t:0 font-out.ttf -i out.mkv -f null - || true");
  EXPECT_EQ(ReadFile(dir_ / "font-out.ttf"), ReadFile(dir_ / "font.ttf"));

  Shell(std::string(kFfmpeg) + "-i in.mkv -map 0:v -map 0:s -c:v libx264 -c:s mov_text text.mp4");
  ASSERT_EQ(Run("text.mp4 out.mkv"), 0) << Stderr();
  EXPECT_NE(Stderr().find("is written as ass subtitles"), std::string::npos) << Stderr();
  EXPECT_EQ(Probe("out.mkv", "-select_streams s -show_entries stream=codec_name"), "codec_name=ass\n");
  const std::string words = Shell(std::string(kFfmpeg) + "-i out.mkv -map 0:s -f srt -");
  EXPECT_NE(words.find("Hello"), std::string::npos) << words;
  EXPECT_NE(words.find("again"), std::string::npos) << words;
  EXPECT_EQ(Times("out.mkv", "s", "packet"), (std::vector<double>{0.1, 0.4})) << "as the subtitles said";
}

// An animated PNG is a video; a still PNG is written only as PNG.
TEST_F(VideoTest, AnimatedPngIsAVideo) {
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=32x16:rate=5:duration=0.6 -plays 0 -f apng anim.png");
  ASSERT_EQ(Run("-q anim.png out.mkv"), 0) << Stderr();
  EXPECT_EQ(Probe("out.mkv", "-select_streams v:0 -count_frames -show_entries stream=codec_name,nb_read_frames"),
            "codec_name=ffv1\nnb_read_frames=3\n");
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=32x16 -frames:v 1 still.png");
  ExpectCleanFailure("still.png out.mkv", "'still.png' is a PNG picture, written as PNG: give OUT the extension .png",
                     "out.mkv");
}

// A 1x1 video, 4:4:4 and 4:2:0: its one pixel goes through the curves.
TEST_F(VideoTest, OnePixelFramesAreConverted) {
  for (const char* format : {"yuv444p10le", "yuv420p10le"}) {
    SCOPED_TRACE(format);
    WriteFile(dir_ / "in.raw", Bytes(std::vector<uint16_t>{600, 400, 700}));  // 4:2:0 too has one sample a plane
    EncodeRaw("in.raw", format, "1x1", "-color_range tv -colorspace bt709", "in.mkv");
    ASSERT_EQ(Run("-q in.mkv out.mkv"), 0) << Stderr();
    const std::vector<uint16_t> out = Samples16(DecodeRaw("out.mkv", "yuv444p16le"));
    ASSERT_EQ(out.size(), 3u);
    const auto exact = ExactBt709(10, false, 600, 400, 700);
    for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(out[c] - exact[c]), 0.5L) << "component " << c;
  }
}

// Two lossless H.264 pieces of three frames, as one elementary stream in
// Matroska: the second piece's own parameter sets change what its frames
// declare midway, as a broadcast or an edited stream may.
class MidwayChangeTest : public VideoTest {
 protected:
  void MakePiece(const std::string& name, const std::string& encode) {
    Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=" + kSize + ":rate=10:duration=0.3 " +
          "-c:v libx264 -qp 0 -color_range tv " + encode + " " + name + ".h264");
    Shell(std::string(kFfmpeg) + "-r 10 -i " + name + ".h264 -c copy " + name + ".mkv");
  }
  void Concatenate(const std::string& first, const std::string& second, const std::string& out) {
    WriteFile(dir_ / "both.h264", ReadFile(dir_ / (first + ".h264")) + ReadFile(dir_ / (second + ".h264")));
    Shell(std::string(kFfmpeg) + "-r 10 -i both.h264 -c copy " + out);
  }
};

// 4:2:0 then 4:4:4: each frame is converted with its own pixel format, as
// each piece on its own is, and a note names the change.
TEST_F(MidwayChangeTest, PixelFormatChangeIsConvertedFrameByFrame) {
  MakePiece("first", "-pix_fmt yuv420p -colorspace bt709");
  MakePiece("second", "-pix_fmt yuv444p -colorspace bt709 -vf hflip");
  Concatenate("first", "second", "in.mkv");
  ASSERT_EQ(Run("-q first.mkv first-out.mkv"), 0) << Stderr();
  ASSERT_EQ(Run("-q second.mkv second-out.mkv"), 0) << Stderr();
  const std::string expected = DecodeRaw("first-out.mkv", "yuv444p16le") + DecodeRaw("second-out.mkv", "yuv444p16le");
  ASSERT_EQ(expected.size(), std::size_t{64} * 48 * 6 * kFrames);
  ASSERT_EQ(Run("in.mkv out.mkv"), 0) << Stderr();
  EXPECT_TRUE(DecodeRaw("out.mkv", "yuv444p16le") == expected) << "the frames differ from each piece's on its own";
  EXPECT_NE(Stderr().find("note: the video of 'in.mkv' changes its pixels at frame 4, from yuv420p to yuv444p: "
                          "each frame was converted with its own\n"),
            std::string::npos)
      << Stderr();
}

// BT.709 then BT.601: the output keeps one matrix, so the change is refused
// with a line that names it.
TEST_F(MidwayChangeTest, MatrixChangeIsRefusedNamingIt) {
  MakePiece("first", "-pix_fmt yuv420p -colorspace bt709");
  MakePiece("second", "-pix_fmt yuv420p -colorspace smpte170m");
  Concatenate("first", "second", "in.mkv");
  ExpectCleanFailure("in.mkv out.mkv",
                     "the video of 'in.mkv' changes its colour matrix at frame 4, from bt709 to smpte170m", "out.mkv");
}

// An interlaced 4:2:0 frame whose fields have flat colours of their own (a
// top field of one colour, a bottom one of another, rows alternating): each
// field's colour reaches its own rows exactly, with no blend where the
// fields meet, as the curves on the exact input give it. The same frame
// declared progressive blends the two.
TEST_F(VideoTest, InterlacedChromaStaysWithinItsField) {
  constexpr int kWidth = 16, kHeight = 8, kLuma = 120;
  constexpr uint8_t kTop[2] = {60, 200}, kBottom[2] = {200, 60};  // Cb, Cr
  std::string frame(kWidth * kHeight, static_cast<char>(kLuma));
  for (int c = 0; c < 2; ++c) {
    for (int row = 0; row < kHeight / 2; ++row) {
      frame.append(kWidth / 2, static_cast<char>((row % 2 == 0 ? kTop : kBottom)[c]));
    }
  }
  WriteFile(dir_ / "in.raw", frame + frame);
  for (const bool interlaced : {true, false}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
    Shell(std::string(kFfmpeg) + "-f rawvideo -pix_fmt yuv420p -s 16x8 -r 10 -i in.raw -c:v libx264 -qp 0 " +
          (interlaced ? "-flags +ildct+ilme " : "") + "-color_range tv -colorspace bt709 in.mkv");
    EXPECT_EQ(Probe("in.mkv", "-read_intervals %+#1 -show_entries frame=interlaced_frame"),
              std::string("interlaced_frame=") + (interlaced ? "1\n" : "0\n"));
    ASSERT_EQ(Run("-q in.mkv out.mkv"), 0) << Stderr();
    const std::vector<uint16_t> out = Samples16(DecodeRaw("out.mkv", "yuv444p16le"));
    ASSERT_EQ(out.size(), std::size_t{kWidth} * kHeight * 3 * 2);
    constexpr std::size_t kPlane = kWidth * kHeight;
    bool own_colours = true;
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t* chroma = y % 2 == 0 ? kTop : kBottom;
      const auto exact = ExactBt709(8, false, kLuma, chroma[0], chroma[1]);
      for (int x = 0; x < kWidth; ++x) {
        for (int c = 0; c < 3; ++c) {
          const long double code = out[c * kPlane + y * kWidth + x];
          if (std::abs(code - std::clamp(std::round(exact[c]), 0.0L, 65535.0L)) > 0.5L) own_colours = false;
        }
      }
    }
    EXPECT_EQ(own_colours, interlaced);

    // Brought down to 4:2:0 again, each chroma row of a field holds that
    // field's colour, as the 4:4:4 result has it on the field's rows.
    ASSERT_EQ(Run("-q --codec ffv1 --chroma 420 in.mkv out420.mkv"), 0) << Stderr();
    const std::vector<uint16_t> down = Samples16(DecodeRaw("out420.mkv", "yuv420p16le"));
    ASSERT_EQ(down.size(), std::size_t{kWidth} * kHeight * 3);  // two frames of 1.5 planes
    constexpr std::size_t kChromaWidth = kWidth / 2, kChromaPlane = kChromaWidth * kHeight / 2;
    bool fields_kept = true;
    for (int c = 1; c < 3; ++c) {
      for (int y = 0; y < kHeight / 2; ++y) {
        for (std::size_t x = 0; x < kChromaWidth; ++x) {
          const int got = down[kPlane + (c - 1) * kChromaPlane + y * kChromaWidth + x];
          const int field_colour = out[c * kPlane + (y % 2) * kWidth + 2 * x];
          if (std::abs(got - field_colour) > 1) fields_kept = false;
        }
      }
    }
    EXPECT_EQ(fields_kept, interlaced);
  }
}

// BT.2020 with PQ: the primaries are carried over; the transfer is noted.
TEST_F(VideoTest, PrimariesAreCarriedOver) {
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=32x16:rate=5:duration=0.4 -pix_fmt yuv420p10le " +
        "-c:v ffv1 -color_range tv -colorspace bt2020nc -color_primaries bt2020 -color_trc smpte2084 in.mkv");
  ASSERT_EQ(Run("in.mkv out.mkv"), 0) << Stderr();
  EXPECT_EQ(Probe("out.mkv", "-select_streams v:0 -show_entries stream=color_space,color_transfer,color_primaries"),
            "color_space=bt2020nc\ncolor_transfer=iec61966-2-1\ncolor_primaries=bt2020\n");
  EXPECT_NE(Stderr().find("declares the transfer characteristic smpte2084"), std::string::npos) << Stderr();
}

// Alpha that the output leaves out gets a note where it held anything but
// opaque (a GIF's decoder gives alpha whether or not the GIF has
// transparency), also where WebM keeps it beside a VP9 picture.
TEST_F(VideoTest, DroppedAlphaIsNoted) {
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=32x16:rate=5:duration=0.4 " +
        "-vf \"format=yuva444p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a=128\" -c:v ffv1 alpha.mkv");
  ASSERT_EQ(Run("alpha.mkv out.mkv"), 0) << Stderr();
  EXPECT_NE(Stderr().find("the alpha channel of 'alpha.mkv' is left out"), std::string::npos) << Stderr();
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=32x16:rate=5:duration=0.4 opaque.gif");
  ASSERT_EQ(Run("opaque.gif out.mkv"), 0) << Stderr();
  EXPECT_EQ(Stderr().find("alpha"), std::string::npos) << Stderr();
  if (!HasEncoder("libvpx-vp9")) {
    std::printf("skipped VP9: this FFmpeg build has no libvpx-vp9 encoder\n");
    return;
  }
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=32x16:rate=5:duration=0.4 -pix_fmt yuva420p " +
        "-c:v libvpx-vp9 -deadline realtime alpha.webm");
  ASSERT_EQ(Run("alpha.webm out.mkv"), 0) << Stderr();
  EXPECT_NE(Stderr().find("the alpha channel of 'alpha.webm' is left out"), std::string::npos) << Stderr();
}

// A thread that cannot start is named as such, not as a failure to decode.
// Thread stacks as large as the address space allows are made to fail.
TEST_F(VideoTest, ThreadThatCannotStartIsNamed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
  MakeClip(kClips[0]);
  const std::string command = "ulimit -s 1000000 && ulimit -v 1500000 && '" TOVRANGEL_TOOL
                              "' -q --threads 8 in.mp4 out.mkv 2>stderr.txt";
  EXPECT_NE(std::system(("cd '" + dir_.string() + "' && bash -c \"" + command + "\"").c_str()), 0);
  EXPECT_NE(Stderr().find("cannot start"), std::string::npos) << Stderr();
  EXPECT_NE(Stderr().find("--threads sets fewer"), std::string::npos) << Stderr();
#endif
}

// Each side keeps its own last message: an error while writing never carries
// the reason that reading logged meanwhile, on another thread, nor the other
// way round; a reason is taken once.
TEST(FfmpegReasonTest, EachSideKeepsItsOwnMessage) {
  tool::KeepFfmpegMessages();
  static const AVClass kDecoder = [] {
    AVClass c{};
    c.class_name = "decoder";
    c.item_name = av_default_item_name;
    c.version = LIBAVUTIL_VERSION_INT;
    c.category = AV_CLASS_CATEGORY_DECODER;
    return c;
  }();
  static const AVClass kEncoder = [] {
    AVClass c = kDecoder;
    c.class_name = "encoder";
    c.category = AV_CLASS_CATEGORY_ENCODER;
    return c;
  }();
  struct Context {
    const AVClass* av_class;
  } decoder{&kDecoder}, encoder{&kEncoder};
  av_log(&encoder, AV_LOG_ERROR, "the encoder's trouble\n");
  std::thread([&] { av_log(&decoder, AV_LOG_ERROR, "the decoder's trouble\n"); }).join();
  EXPECT_EQ(tool::FfmpegReason(AVERROR(EIO), tool::FfmpegSide::kWriting), "the encoder's trouble");
  EXPECT_EQ(tool::FfmpegReason(AVERROR(EIO), tool::FfmpegSide::kReading), "the decoder's trouble");
  EXPECT_EQ(tool::FfmpegReason(AVERROR(EIO), tool::FfmpegSide::kReading), "Input/output error");
}

// FFV1 takes the slices the tool asks for at every size it can code, 8192x8192
// and beyond among them; a frame too thin for slices of two pixels or more
// each way gets none (and is written as version 1).
TEST(Ffv1SlicesTest, FitEverySizeFfv1Codes) {
  const AVCodec* ffv1 = avcodec_find_encoder(AV_CODEC_ID_FFV1);
  ASSERT_NE(ffv1, nullptr);
  for (const auto& [width, height] :
       {std::pair{2, 2}, {3, 2}, {81, 2}, {64, 48}, {1920, 1080}, {8192, 8192}, {16384, 8640}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const int slices = tool::Ffv1Slices(width, height, AV_PIX_FMT_YUV444P16LE);
    ASSERT_GT(slices, 0);
    if (width >= 64 && height >= 48) {
      EXPECT_GE(slices, 16);
    }
    AVCodecContext* c = avcodec_alloc_context3(ffv1);
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV444P16LE;
    c->time_base = {1, 25};
    c->level = 3;
    c->slices = slices;
    EXPECT_EQ(avcodec_open2(c, ffv1, nullptr), 0);
    avcodec_free_context(&c);
  }
  for (const auto& [width, height] : {std::pair{1, 1}, {1, 5}, {5, 1}, {1920, 3}, {3, 1080}, {16384, 2}}) {
    EXPECT_EQ(tool::Ffv1Slices(width, height, AV_PIX_FMT_YUV444P16LE), 0) << width << "x" << height;
  }
}

// At odd sizes FFV1 refuses some slicings at 4:2:0 and 4:2:2 (Debian's
// FFmpeg 5.1: where a side is an odd number of pixels and its last slice an
// even one): a frame of random samples at each size and subsampling goes
// through FFV1 with the slices the tool asks for and comes back exactly, and
// the tool writes the sizes that were refused. H.265 refuses them, and says
// why as H.264 does.
TEST_F(VideoTest, OddSizesAtEverySubsamplingGoThroughFfv1Exactly) {
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_FFV1);
  const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_FFV1);
  ASSERT_TRUE(encoder != nullptr && decoder != nullptr);
  const struct {
    int width, height;
    bool through_the_tool;
  } sizes[] = {{3, 3, false},    {5, 2, false},    {2, 7, false},     {33, 17, false},    {255, 143, true},
               {256, 143, true}, {255, 144, true}, {353, 289, false}, {1023, 577, false}, {1919, 1079, false}};
  std::mt19937 random(22);
  for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P16LE, AV_PIX_FMT_YUV422P16LE, AV_PIX_FMT_YUV444P16LE}) {
    const AVPixFmtDescriptor& pixels = *av_pix_fmt_desc_get(format);
    for (const auto& size : sizes) {
      const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
      SCOPED_TRACE(name + " " + pixels.name);
      const int slices = tool::Ffv1Slices(size.width, size.height, format);
      tool::CodecContextPtr in(avcodec_alloc_context3(encoder));
      in->width = size.width;
      in->height = size.height;
      in->pix_fmt = format;
      in->time_base = {1, 25};
      in->level = slices > 0 ? 3 : 1;  // as the tool's encoder has it
      in->slices = slices;
      ASSERT_EQ(avcodec_open2(in.get(), encoder, nullptr), 0) << slices << " slices";
      tool::FramePtr frame = tool::NewFrame();
      frame->format = format;
      frame->width = size.width;
      frame->height = size.height;
      ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
      const auto plane_size = [&](int plane) {
        const int w = plane == 0 ? size.width : AV_CEIL_RSHIFT(size.width, pixels.log2_chroma_w);
        const int h = plane == 0 ? size.height : AV_CEIL_RSHIFT(size.height, pixels.log2_chroma_h);
        return std::pair{w, h};
      };
      for (int plane = 0; plane < 3; ++plane) {
        const auto [w, h] = plane_size(plane);
        for (int y = 0; y < h; ++y) {
          auto* row = reinterpret_cast<uint16_t*>(frame->data[plane] + std::ptrdiff_t{y} * frame->linesize[plane]);
          for (int x = 0; x < w; ++x) row[x] = static_cast<uint16_t>(random());
        }
      }
      tool::PacketPtr packet = tool::NewPacket();
      ASSERT_EQ(avcodec_send_frame(in.get(), frame.get()), 0);
      ASSERT_EQ(avcodec_receive_packet(in.get(), packet.get()), 0);
      tool::CodecContextPtr out(avcodec_alloc_context3(decoder));
      AVCodecParameters* parameters = avcodec_parameters_alloc();
      ASSERT_EQ(avcodec_parameters_from_context(parameters, in.get()), 0);
      ASSERT_EQ(avcodec_parameters_to_context(out.get(), parameters), 0);
      avcodec_parameters_free(&parameters);
      ASSERT_EQ(avcodec_open2(out.get(), decoder, nullptr), 0);
      tool::FramePtr back = tool::NewFrame();
      ASSERT_EQ(avcodec_send_packet(out.get(), packet.get()), 0);
      ASSERT_EQ(avcodec_receive_frame(out.get(), back.get()), 0);
      ASSERT_EQ(back->format, format);
      for (int plane = 0; plane < 3; ++plane) {
        const auto [w, h] = plane_size(plane);
        for (int y = 0; y < h; ++y) {
          const auto at = [&](const AVFrame& f) { return f.data[plane] + std::ptrdiff_t{y} * f.linesize[plane]; };
          ASSERT_EQ(std::memcmp(at(*frame), at(*back), std::size_t{2} * w), 0) << "plane " << plane << ", row " << y;
        }
      }
      if (size.through_the_tool && format != AV_PIX_FMT_YUV444P16LE) {
        const std::string chroma = format == AV_PIX_FMT_YUV420P16LE ? "420" : "422";
        Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc=size=" + name +
              ":rate=10:duration=0.2 -pix_fmt yuv444p in.y4m");
        ASSERT_EQ(Run("-q --codec ffv1 --chroma " + chroma + " in.y4m out.mkv"), 0) << Stderr();
        EXPECT_EQ(Probe("out.mkv", "-show_entries stream=width,height,pix_fmt"),
                  "width=" + std::to_string(size.width) + "\nheight=" + std::to_string(size.height) +
                      "\npix_fmt=" + pixels.name + "\n");
        // x265 takes no such size, and says why only on the standard error the tool keeps shut.
        const bool odd_width = size.width % 2 != 0;
        if (odd_width || (size.height % 2 != 0 && chroma == "420")) {
          ExpectCleanFailure("--codec h265 --chroma " + chroma + " in.y4m out.mkv",
                             "cannot open the H.265 encoder: " + std::string(odd_width ? "width" : "height") +
                                 " not divisible by 2 (" + name + ")\n",
                             "out.mkv");
        }
      }
    }
  }
}

// Every frame size comes back from the video route as the raw route converts
// it: each from 1x1 to 8x8, and frames a few pixels high or wide however long
// the other side (16-bit 4:4:4 YUV4MPEG in, FFV1 out, read back by FFmpeg).
TEST_F(VideoTest, EveryFrameSizeRoundTripsLosslessly) {
  std::vector<std::pair<int, int>> sizes;
  for (int width = 1; width <= 8; ++width) {
    for (int height = 1; height <= 8; ++height) sizes.emplace_back(width, height);
  }
  sizes.insert(sizes.end(), {{81, 2}, {2, 81}, {16384, 2}, {1920, 3}, {3, 1080}, {353, 4}, {4, 289}});
  std::mt19937 random(7);
  std::uniform_int_distribution<int> any(0, 65535);
  std::string decode = kFfmpeg;  // one FFmpeg reads every result back
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto [width, height] = sizes[i];
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::vector<uint16_t> samples(std::size_t{3} * width * height);
    for (uint16_t& sample : samples) sample = static_cast<uint16_t>(any(random));
    WriteFile(dir_ / "in.yuv", Bytes(samples));
    WriteFile(dir_ / "in.y4m", "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                                   " F10:1 Ip A1:1 C444p16 XCOLORRANGE=LIMITED\nFRAME\n" + Bytes(samples));
    ASSERT_EQ(Run("-q --size " + size + " --format yuv444p16le in.yuv expected-" + size + ".yuv"), 0) << Stderr();
    ASSERT_EQ(Run("-q in.y4m out-" + size + ".mkv"), 0) << size << ": " << Stderr();
    decode += " -i out-" + size + ".mkv";
  }
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string size = std::to_string(sizes[i].first) + "x" + std::to_string(sizes[i].second);
    decode += " -map " + std::to_string(i) + " -f rawvideo -pix_fmt yuv444p16le decoded-" + size + ".yuv";
  }
  Shell(decode);
  for (const auto& [width, height] : sizes) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    EXPECT_TRUE(ReadFile(dir_ / ("decoded-" + size + ".yuv")) == ReadFile(dir_ / ("expected-" + size + ".yuv")))
        << size << ": the video route's frame differs from the raw route's";
  }
}

TEST_F(VideoTest, BadInputGivesOneLineErrorAndLeavesOutputAsItWas) {
  MakeClip(kClips[0]);
  MakeClip(kClips[1]);
  WriteFile(dir_ / "notes.txt", "These are notes, not a video.\n");
  Shell(std::string(kFfmpeg) + "-f lavfi -i sine=duration=0.5 sound.wav");
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=32x16:rate=5:duration=0.6 -pix_fmt yuv420p in.y4m");
  const std::string mp4 = ReadFile(dir_ / "in.mp4");
  const std::string mkv = ReadFile(dir_ / "in.mkv");
  const std::string y4m = ReadFile(dir_ / "in.y4m");
  WriteFile(dir_ / "cut.mp4", mp4.substr(0, mp4.size() / 2));
  WriteFile(dir_ / "cut.mkv", mkv.substr(0, mkv.size() * 2 / 3));
  WriteFile(dir_ / "cut.y4m", y4m.substr(0, y4m.size() - 100));
  // A video codec that no decoder knows: the codec's name in the track header, spoilt.
  Shell(std::string(kFfmpeg) + "-i in.mp4 -c copy h264.mkv");
  std::string unknown = ReadFile(dir_ / "h264.mkv");
  const auto codec = unknown.find("V_MPEG4/ISO/AVC");
  ASSERT_NE(codec, std::string::npos);
  unknown.replace(codec, 7, "V_QQQQQ");
  WriteFile(dir_ / "unknown.mkv", unknown);
  // H.264 whose size changes midway: two streams back to back.
  for (const char* size : {"64x48", "32x16"}) {
    Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=" + size + ":rate=10:duration=0.3 -c:v libx264 " +
          size + ".h264");
  }
  WriteFile(dir_ / "sizes.h264", ReadFile(dir_ / "64x48.h264") + ReadFile(dir_ / "32x16.h264"));
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {"notes.txt out.mkv", "'notes.txt' is neither a PNG file nor a video file"},
      {"cut.mp4 out.mkv", "'cut.mp4' ends early: its 'mdat' box runs from byte 40 to byte"},
      {"cut.mkv out.mkv", "the video of 'cut.mkv' ends early"},
      {"cut.y4m out.mkv", "the video of 'cut.y4m' ends inside a frame"},
      {"unknown.mkv out.mkv", "cannot decode the video of 'unknown.mkv' (a codec they do not know)"},
      {"sound.wav out.mkv", "'sound.wav' has no video stream"},
      {"sizes.h264 out.mkv",
       "the video of 'sizes.h264' changes size at frame 4, from 64x48 to 32x16, and tovrangel does not scale"},
      {"--codec vp8 in.mkv out.mkv", "unknown codec 'vp8' (known: ffv1, ffvhuff, h264, h265, vp9, prores, dnxhr)"},
      {"--codec ffv1 in.mkv out.mp4", "cannot hold FFV1 video (write a .mkv file, or choose another --codec)"},
      {"in.mkv out.mp4v", "cannot tell which kind of video file to write from the name 'out.mp4v'"},
      {"in.mkv out.png", "'out.png' names image2 sequence, not one video file"},
      {"--crf 18 in.mkv out.mkv", "FFV1 is lossless"},
      {"--codec h264 --preset quick in.mkv out.mkv", "unknown --preset 'quick'"},
      {"--codec h264 --size 4x3 --format yc notes.txt out.mkv", "are for video files"},
      {"--memory 5X in.mkv out.mkv", "--memory takes a size of at least 1M, such as 512M or 2G, not '5X'"},
  };
  for (const auto& c : cases) {
    ExpectCleanFailure(c.args, c.message, c.args.substr(c.args.rfind(' ') + 1));
  }
}

}  // namespace
}  // namespace tovrangel

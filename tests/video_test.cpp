// Video files through the tovrangel program, on short clips that FFmpeg makes
// and FFmpeg reads back.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/tool_fixture.h"

namespace tovrangel {
namespace {

constexpr const char* kSize = "64x48";
constexpr int kFrames = 6;

// A clip, and how its pixels are to be read: the scale filter's names for the
// matrix and range the tool must use.
struct Clip {
  const char* name;
  const char* encode;
  const char* matrix;
  const char* range;
};

// H.264 that declares nothing (read as BT.709, limited range) with AAC, whose
// first packet lies before zero; FFV1 that declares BT.601 at full range, with
// FLAC and subtitles.
const Clip kClips[] = {
    {"in.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac", "bt709", "tv"},
    {"in.mkv", "-c:v ffv1 -pix_fmt yuv422p10le -colorspace bt470bg -color_range pc -c:a flac -c:s srt", "bt601", "pc"},
};

class VideoTest : public ToolTest {
 protected:
  void MakeClip(const Clip& clip) {
    WriteFile(dir_ / "subtitles.srt",
              "1\n00:00:00,100 --> 00:00:00,400\nHello\n\n2\n00:00:00,400 --> 00:00:00,500\nagain\n");
    const bool subtitles = std::string(clip.encode).find("-c:s") != std::string::npos;
    Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=" + kSize + ":rate=10:duration=0.6" +
          " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.6" + (subtitles ? " -i subtitles.srt" : "") +
          " -map 0 -map 1" + (subtitles ? " -map 2" : "") + " -vf setsar=4/3 " + clip.encode + " " + clip.name);
  }

  // The file's frames as 16-bit R'G'B', read with the given matrix and range.
  std::string DecodeRgb(const std::string& file, const std::string& matrix = "", const std::string& range = "") {
    const std::string scale = matrix.empty()
                                  ? ""
                                  : " -vf scale=in_color_matrix=" + matrix + ":in_range=" + range +
                                        ":flags=bicubic+accurate_rnd+bitexact+full_chroma_int+full_chroma_inp";
    Shell(std::string(kFfmpeg) + "-i " + file + scale + " -f rawvideo -pix_fmt rgb48le decoded.rgb");
    return ReadFile(dir_ / "decoded.rgb");
  }

  std::string Probe(const std::string& file, const std::string& what) {
    return Shell("ffprobe -v error " + what + " -of default=noprint_wrappers=1 " + file);
  }

  // Times of the first stream of `kind` (v, a, s), from its packets or frames.
  std::vector<double> Times(const std::string& file, const std::string& kind, const std::string& entry) {
    std::istringstream lines(Shell("ffprobe -v error -select_streams " + kind + ":0 -show_entries " + entry +
                                   "=pts_time -of csv=p=0 " + file));
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) times.push_back(std::atof(line.c_str()));  // side data adds empty lines
    }
    return times;
  }

  // The MD5 of each packet's payload. Side data is left out: MP4 keeps AAC's
  // priming as side data of a packet, Matroska in its track header.
  std::vector<std::string> PacketHashes(const std::string& file, const std::string& kind) {
    std::istringstream words(Shell("ffprobe -v error -select_streams " + kind +
                                   " -show_entries packet=data_hash -show_data_hash MD5 -of csv=p=0 " + file));
    std::vector<std::string> hashes;
    for (std::string word; std::getline(words, word, '\n');) {
      if (const auto at = word.find("MD5:"); at != std::string::npos) hashes.push_back(word.substr(at));
    }
    return hashes;
  }

  bool HasEncoder(const std::string& encoder) {
    return Shell("ffmpeg -hide_banner -encoders").find(" " + encoder + " ") != std::string::npos;
  }
};

TEST_F(VideoTest, FramesComeOutAsTheRgb48lePathConvertsThem) {
  for (const Clip& clip : kClips) {
    SCOPED_TRACE(clip.name);
    MakeClip(clip);
    ASSERT_EQ(Run(std::string("-q ") + clip.name + " out.mkv"), 0) << Stderr();
    const bool assumed = std::string(clip.name) == "in.mp4";
    EXPECT_EQ(Stderr().find("declares no colour matrix and no range; reading it as ITU-R BT.709, limited range") !=
                  std::string::npos,
              assumed)
        << Stderr();

    const std::string frames = DecodeRgb(clip.name, clip.matrix, clip.range);
    ASSERT_EQ(frames.size(), std::size_t{64} * 48 * 6 * kFrames);
    WriteFile(dir_ / "frames.rgb", frames);
    ASSERT_EQ(Run(std::string("--size ") + kSize + " --format rgb48le frames.rgb expected.rgb"), 0) << Stderr();
    const std::string expected = ReadFile(dir_ / "expected.rgb");
    EXPECT_NE(expected, frames);
    EXPECT_TRUE(DecodeRgb("out.mkv") == expected) << "the frames differ from the rgb48le path's";

    // One thread or many, and IN as OUT: the same frames.
    ASSERT_EQ(Run(std::string("-q --threads 1 ") + clip.name + " one-thread.mkv"), 0) << Stderr();
    EXPECT_TRUE(DecodeRgb("one-thread.mkv") == expected) << "one thread";
    // The result declares sRGB; the filter would take it as BT.709 again.
    ASSERT_EQ(Run("-q out.mkv again.mkv"), 0) << Stderr();
    EXPECT_NE(Stderr().find("'out.mkv' declares the transfer characteristic iec61966-2-1"), std::string::npos)
        << Stderr();

    fs::copy_file(dir_ / clip.name, dir_ / "same.mkv");
    ASSERT_EQ(Run("-q same.mkv same.mkv"), 0) << Stderr();
    EXPECT_TRUE(DecodeRgb("same.mkv") == expected) << "IN as OUT";
    fs::remove(dir_ / "same.mkv");
  }
}

TEST_F(VideoTest, TimingAspectAudioAndSubtitlesAreKeptAndColourTagged) {
  const struct {
    const char* codec;
    const char* encoder;
    const char* out;
    const char* tags;
  } outputs[] = {
      {"ffv1", "ffv1", "out.mkv",
       "color_range=pc\ncolor_space=gbr\ncolor_transfer=iec61966-2-1\ncolor_primaries=bt709\n"},
      {"h264", "libx264", "out.mp4",
       "color_range=tv\ncolor_space=bt709\ncolor_transfer=iec61966-2-1\ncolor_primaries=bt709\n"},
      {"h265", "libx265", "out.mkv",
       "color_range=tv\ncolor_space=bt709\ncolor_transfer=iec61966-2-1\ncolor_primaries=bt709\n"},
  };
  for (const Clip& clip : kClips) {
    MakeClip(clip);
    const std::string in = clip.name;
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
      EXPECT_EQ(
          Probe(out, "-select_streams v:0 -show_entries stream=color_range,color_space,color_transfer,color_primaries"),
          output.tags);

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

TEST_F(VideoTest, BadInputGivesOneLineErrorAndLeavesOutputAsItWas) {
  MakeClip(kClips[0]);
  MakeClip(kClips[1]);
  WriteFile(dir_ / "notes.txt", "These are notes, not a video.\n");
  Shell(std::string(kFfmpeg) + "-f lavfi -i sine=duration=0.5 sound.wav");
  const std::string mp4 = ReadFile(dir_ / "in.mp4");
  const std::string mkv = ReadFile(dir_ / "in.mkv");
  WriteFile(dir_ / "cut.mp4", mp4.substr(0, mp4.size() / 2));
  WriteFile(dir_ / "cut.mkv", mkv.substr(0, mkv.size() * 2 / 3));
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {"notes.txt out.mkv", "'notes.txt' is neither a PNG file nor a video file"},
      {"cut.mp4 out.mkv", "cannot read 'cut.mp4': moov atom not found"},
      {"cut.mkv out.mkv", "the video of 'cut.mkv' ends early"},
      {"sound.wav out.mkv", "'sound.wav' has no video stream"},
      {"--codec vp8 in.mkv out.mkv", "unknown codec 'vp8' (known: ffv1, h264, h265)"},
      {"in.mkv out.mp4", "cannot hold FFV1 video"},
      {"in.mkv out.mp4v", "cannot tell which kind of video file to write from the name 'out.mp4v'"},
      {"--crf 18 in.mkv out.mkv", "FFV1 is lossless"},
      {"--codec h264 --preset quick in.mkv out.mkv", "unknown --preset 'quick'"},
      {"--codec h264 --size 4x3 --format yc notes.txt out.mkv", "are for video files"},
  };
  for (const auto& c : cases) {
    ExpectCleanFailure(c.args, c.message, c.args.substr(c.args.rfind(' ') + 1));
  }
}

}  // namespace
}  // namespace tovrangel

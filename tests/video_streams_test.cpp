// What travels beside the frames, end to end: the timeline, the field order,
// subtitles and the containers' limits, as players read the files back.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/video_fixture.h"

namespace tovrangel {
namespace {

double Number(const std::string& text) { return std::atof(text.c_str()); }

// A transport stream whose clock starts at 10 hours comes out as long as it
// is, starting at 0, as FFmpeg's own remuxing gives it, with its audio in
// step with its video.
TEST_F(VideoTest, TransportStreamClockStartsAtZero) {
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 " +
        "-f lavfi -i sine=sample_rate=48000:duration=1 -c:v libx264 -c:a mp2 -output_ts_offset 36000 in.ts");
  const double in_gap = Times("in.ts", "a", "packet").front() - Times("in.ts", "v", "frame").front();
  for (const char* out : {"out.mp4", "out.mov", "out.mkv"}) {
    SCOPED_TRACE(out);
    ASSERT_EQ(Run(std::string("-q in.ts ") + out), 0) << Stderr();
    const std::string remux = std::string("remux") + std::strchr(out, '.');
    Shell(std::string(kFfmpeg) + "-i in.ts -c copy " + remux);
    for (const char* entry : {"format=start_time", "format=duration"}) {
      EXPECT_NEAR(Number(Probe(out, std::string("-show_entries ") + entry + " -of csv=p=0")),
                  Number(Probe(remux, std::string("-show_entries ") + entry + " -of csv=p=0")), 0.002)
          << entry;
    }
    EXPECT_NEAR(Times(out, "a", "packet").front() - Times(out, "v", "frame").front(), in_gap, 0.002);
  }
}

// A stream that declares top field first over frames that the decoder flags
// bottom first: the container, every frame and the chroma steps keep the
// stream's order.
TEST_F(VideoTest, OneFieldOrderForContainerAndFrames) {
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.24 -c:v libx264 " +
        "-flags +ildct+ilme -top 0 bff.mkv");
  Shell(std::string(kFfmpeg) + "-i bff.mkv -c copy -field_order tt in.mkv");
  ASSERT_EQ(Probe("in.mkv", "-read_intervals %+#1 -show_entries frame=top_field_first"), "top_field_first=0\n");
  for (const char* args : {"--codec prores in.mkv out.mov", "in.mkv out.mkv"}) {
    SCOPED_TRACE(args);
    ASSERT_EQ(Run(std::string("-q ") + args), 0) << Stderr();
    const std::string out = std::string(args).substr(std::string(args).rfind(' ') + 1);
    EXPECT_EQ(Probe(out, "-select_streams v -show_entries stream=field_order"), "field_order=tt\n");
    const std::string frames = Probe(out, "-show_entries frame=interlaced_frame,top_field_first");
    EXPECT_EQ(frames.find("top_field_first=0"), std::string::npos) << frames;
    EXPECT_EQ(frames.find("interlaced_frame=0"), std::string::npos) << frames;
  }
  ExpectCleanFailure("--codec dnxhr in.mkv out.mov", "is interlaced, and DNxHR is written here only progressive",
                     "out.mov");
}

// Text subtitles into MP4 and MOV become mov_text, their text kept.
TEST_F(VideoTest, TextSubtitlesBecomeMovText) {
  MakeClip({"srt.mkv", "-c:v libx264 -c:a aac -c:s srt"});
  Shell(std::string(kFfmpeg) + "-i srt.mkv -map 0 -c copy -c:s ass ass.mkv");
  for (const char* in : {"srt.mkv", "ass.mkv"}) {
    for (const char* out : {"out.mp4", "out.mov"}) {
      SCOPED_TRACE(std::string(in) + " " + out);
      ASSERT_EQ(Run(std::string("-q ") + in + " " + out), 0) << Stderr();
      EXPECT_EQ(Probe(out, "-select_streams s -show_entries stream=codec_name"), "codec_name=mov_text\n");
      EXPECT_NE(Stderr().find("is written as mov_text subtitles"), std::string::npos) << Stderr();
      EXPECT_EQ(Stderr().find("the rest of its styling") != std::string::npos, std::string(in) == "ass.mkv");
      // As FFmpeg reads them back, times and all, from the input and from the output.
      const auto text = [&](const std::string& file) { return Shell(std::string(kFfmpeg) + "-i " + file + " -f srt -"); };
      EXPECT_EQ(text(out), text(in));
      EXPECT_NE(text(out).find("Hello"), std::string::npos) << text(out);
    }
  }
}

// What a container cannot hold is known before anything is encoded: its
// default codec is one it takes, and a stream it refuses is one line.
TEST_F(VideoTest, ContainerLimitsAreKnownBeforeEncoding) {
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=64x48:rate=10:duration=0.3 -c:v libvpx-vp9 vp9.webm");
  ASSERT_EQ(Run("-q vp9.webm out.mov"), 0) << Stderr();
  EXPECT_EQ(Probe("out.mov", "-show_entries stream=codec_name"), "codec_name=prores\n");
  ExpectCleanFailure("--codec vp9 vp9.webm out.mov", "a QuickTime / MOV file cannot hold VP9 video", "out.mov");

  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=64x48:rate=10:duration=0.3 -f lavfi -i sine=duration=0.3 " +
        "-c:v libx264 -c:a libopus opus.mkv");
  ExpectCleanFailure("opus.mkv out.mov",
                     "a QuickTime / MOV file cannot hold stream #1 (audio, opus) of 'opus.mkv' (write a .mkv or .mp4 "
                     "file)",
                     "out.mov");

  std::string maps;
  for (int i = 0; i < 130; ++i) maps += " -map 1:a";
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=64x48:rate=10:duration=0.2 " +
        "-f lavfi -i sine=sample_rate=8000:duration=0.2 -map 0" + maps + " -c:v libx264 -c:a pcm_s16le many.mkv");
  ExpectCleanFailure("many.mkv out.nut", "a NUT file holds at most 126 streams", "out.nut");
}

// A transport stream cut before its first audio packet: every whole frame is
// kept, and the audio, of which nothing came, is left out with a note.
TEST_F(VideoTest, TransportStreamCutBeforeItsAudioKeepsItsFrames) {
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=64x48:rate=25:duration=2 -itsoffset 1.5 " +
        "-f lavfi -i sine=duration=0.5 -c:v libx264 -bf 0 -c:a mp2 late.ts");
  const std::size_t first_audio = std::stoul(
      Shell("ffprobe -v error -select_streams a -show_entries packet=pos -of csv=p=0 late.ts | head -n 1"));
  WriteFile(dir_ / "cut.ts", ReadFile(dir_ / "late.ts").substr(0, first_audio - 2 * 188));
  ASSERT_EQ(Run("-q cut.ts out.mkv"), 0) << Stderr();
  EXPECT_NE(Stderr().find("stream #1 (audio, mp3) of 'cut.ts' is left out: no packet of it tells its sample rate"),
            std::string::npos)
      << Stderr();
  EXPECT_EQ(Probe("out.mkv", "-show_entries stream=codec_type"), "codec_type=video\n");
  // MPEG-TS lists its streams once more in its program; the first line is the stream.
  const std::string frames = Probe("cut.ts", "-select_streams v -count_frames -show_entries stream=nb_read_frames");
  EXPECT_EQ(Probe("out.mkv", "-count_frames -show_entries stream=nb_read_frames"), frames.substr(0, frames.find('\n') + 1));
}

// A Matroska video that ends before its audio is whole: its track's own
// duration counts, not the file's, which FFmpeg gives the video stream.
TEST_F(VideoTest, VideoEndingBeforeItsAudioIsWhole) {
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i sine=duration=4 " +
        "-c:v libx264 -c:a aac in.mkv");
  ASSERT_EQ(Run("-q in.mkv out.mkv"), 0) << Stderr();
  EXPECT_EQ(Probe("out.mkv", "-select_streams v -count_frames -show_entries stream=nb_read_frames"),
            "nb_read_frames=25\n");
  EXPECT_EQ(PacketHashes("out.mkv", "a"), PacketHashes("in.mkv", "a"));
}

}  // namespace
}  // namespace tovrangel

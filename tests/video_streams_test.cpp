// What travels beside the frames, end to end: the timeline, the field order,
// subtitles and the containers' limits, as players read the files back.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

// One x264 MBAFF stream whose settings and picture timing say top first and
// whose order counts say bottom first (x264 opened top first and given frames
// flagged bottom first, as FFmpeg 5.1's wrapper does), with its picture
// timing and without: bottom first, as its order counts output its fields,
// whatever container brings it, where FFmpeg's own reading of the stream
// says top first from MPEG-TS and MP4. H.265 codes no fields: its container
// says the order.
TEST_F(VideoTest, OneFieldOrderWhateverTheContainer) {
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.24 -c:v libx264 " +
        "-flags +ildct+ilme -x264-params tff=1 timed.mkv");
  Shell(std::string(kFfmpeg) + "-i timed.mkv -c copy -bsf:v filter_units=remove_types=6 untimed.mkv");
  for (const char* stream : {"timed", "untimed"}) {
    for (const char* container : {".mkv", ".ts", ".mp4"}) {
      const std::string in = std::string(stream) + container;
      if (std::string(container) != ".mkv") Shell(std::string(kFfmpeg) + "-i " + stream + ".mkv -c copy " + in);
      if (in == "timed.ts") {
        ASSERT_NE(Probe(in, "-select_streams v -show_entries stream=field_order").find("field_order=tt"),
                  std::string::npos);
      }
      const bool timed = std::string(stream) == "timed";
      for (const auto& [codec, out] : {std::pair{"prores", "out.mov"}, {"h265", "out.mkv"}}) {
        if (!timed && std::string(codec) == "h265") continue;
        SCOPED_TRACE(in + " into " + codec);
        ASSERT_EQ(Run(std::string("-q --codec ") + codec + " " + in + " " + out), 0) << Stderr();
        const std::string tags =
            Probe(out, "-select_streams v -show_entries stream=field_order:frame=interlaced_frame,top_field_first");
        EXPECT_NE(tags.find("field_order=bb"), std::string::npos) << tags;
        EXPECT_EQ(tags.find("top_field_first=1"), std::string::npos) << tags;
        EXPECT_EQ(tags.find("interlaced_frame=0") == std::string::npos, std::string(codec) == "prores") << tags;
      }
    }
  }
}

// H.264 written from interlaced input says its field order one way: in x264's
// settings, its picture timing and its order counts, which the frames
// decoded follow, and which MPEG-TS readers take from the picture timing.
TEST_F(VideoTest, H264SaysItsFieldOrderOneWay) {
  // The values of a syntax element in every NAL unit of the video, as
  // FFmpeg's trace_headers prints them.
  const auto values = [&](const std::string& name) {
    std::istringstream lines(
        Shell("ffmpeg -hide_banner -nostdin -i out.ts -c copy -bsf:v trace_headers -f null - 2>&1"));
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" " + name + " ") != std::string::npos) found.push_back(line.substr(line.rfind("= ") + 2));
    }
    return found;
  };
  struct Order {
    const char* field_order;
    const char* pic_struct;       // table D-1: 3 top field first, 4 bottom
    const char* bottom_less_top;  // delta_pic_order_cnt_bottom
    const char* settings;
    const char* other_flag;  // what no decoded frame says
  };
  for (const Order& o : {Order{"tt", "3", "1", "interlaced=tff", "top_field_first=0"},
                         Order{"bb", "4", "-1", "interlaced=bff", "top_field_first=1"}}) {
    SCOPED_TRACE(o.field_order);
    Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.24 -c:v ffv1 -field_order " +
          o.field_order + " in.mkv");
    ASSERT_EQ(Run("-q --codec h264 in.mkv out.ts"), 0) << Stderr();
    EXPECT_EQ(values("pic_struct"), std::vector<std::string>(6, o.pic_struct));
    EXPECT_EQ(values("delta_pic_order_cnt_bottom"), std::vector<std::string>(6, o.bottom_less_top));
    EXPECT_NE(ReadFile(dir_ / "out.ts").find(o.settings), std::string::npos);
    const std::string frames = Probe("out.ts", "-show_entries frame=interlaced_frame,top_field_first");
    EXPECT_EQ(frames.find(o.other_flag), std::string::npos) << frames;
    EXPECT_EQ(frames.find("interlaced_frame=0"), std::string::npos) << frames;
    EXPECT_NE(Probe("out.ts", "-select_streams v -show_entries stream=field_order")
                  .find(std::string("field_order=") + o.field_order),
              std::string::npos);
  }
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

// Every stream of a file FFmpeg writes is kept, read back as what it is, or
// the file is refused in one line of ours (exit 3) before OUT is touched:
// what each container holds comes from the tool's own table, not from what
// FFmpeg's muxer writes without a word.
TEST_F(VideoTest, EveryStreamIsKeptOrTheFileRefused) {
  // One second of video, and of sound where a second input follows.
  const std::string video = "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 ";
  const std::string sound = "-f lavfi -i sine=duration=1 -c:v libx264 ";
  struct Case {
    const char* what;
    std::vector<std::string> make;  // FFmpeg's arguments, one run each
    const char* args;               // the tool's, OUT last
    // Each of OUT's streams a line (codec, type, attached picture), or the
    // words of the one line that refuses IN.
    const char* expected;
    double duration = 0;      // OUT's, where it is checked
    bool same_audio = false;  // OUT's audio packets are IN's
    const char* probe = "stream=codec_type,codec_name:stream_disposition=attached_pic";
  };
  const Case cases[] = {
      {"a transport stream whose audio starts 8 s after its video keeps it",
       {"-f lavfi -i testsrc2=size=64x48:rate=25:duration=10 -itsoffset 8 -f lavfi -i sine=duration=2 -c:v libx264 "
        "-c:a mp2 late.ts"},
       "late.ts out.mkv",
       "ffv1,video,0\nmp2,audio,0\n",
       10.0,
       true},
      {"MP2, AC-3 and Opus into a transport stream, read back as sound",
       {video + sound + "-map 0 -map 1 -map 1 -map 1 -c:a:0 mp2 -c:a:1 ac3 -c:a:2 libopus sound.mkv"},
       "sound.mkv out.ts",
       "h264,video,0\nmp2,audio,0\nac3,audio,0\nopus,audio,0\n",
       1.0,
       true},
      {"FLAC into a transport stream",
       {video + sound + "-c:a flac flac.mkv"},
       "flac.mkv out.ts",
       "an MPEG-TS (MPEG-2 Transport Stream) file cannot hold stream #1 (audio, flac) of 'flac.mkv' (write a .mkv "
       "file)"},
      {"PCM into a transport stream",
       {video + sound + "-c:a pcm_s16le pcm.mkv"},
       "pcm.mkv out.ts",
       "cannot hold stream #1 (audio, pcm_s16le) of 'pcm.mkv' (write a .mkv or .mov file)"},
      {"Vorbis into a transport stream",
       {video + sound + "-c:a libvorbis vorbis.mkv"},
       "vorbis.mkv out.ts",
       "cannot hold stream #1 (audio, vorbis) of 'vorbis.mkv'"},
      {"SRT into a transport stream",
       {video + "-i subtitles.srt -c:v libx264 -c:s srt srt.mkv"},
       "srt.mkv out.ts",
       "cannot hold stream #1 (subtitle, subrip) of 'srt.mkv' (write a .mkv, .mp4 or .mov file)"},
      {"FLAC into MP4, which FFmpeg 5.1 writes only as experimental",
       {video + sound + "-c:a flac flac.mkv"},
       "flac.mkv out.mp4",
       "an MP4 (MPEG-4 Part 14) file cannot hold stream #1 (audio, flac) of 'flac.mkv' (write a .mkv file)"},
      {"101 audio streams into AVI",
       {"-f lavfi -i testsrc2=size=64x48:rate=10:duration=0.2 -f lavfi -i sine=sample_rate=8000:duration=0.2 "
        "-c:v libx264 -map 0" +
        [] {
          std::string maps;
          for (int i = 0; i < 101; ++i) maps += " -map 1";
          return maps;
        }() +
        " -c:a pcm_s16le many.mkv"},
       "many.mkv out.avi",
       "an AVI (Audio Video Interleaved) file holds at most 100 streams: stream #100 (audio, pcm_s16le) of "
       "'many.mkv' would be the 101st of 102 (write a .mkv file)"},
      {"two audio streams into FLV",
       {video + sound + "-map 0 -map 1 -map 1 -c:a aac two.mkv"},
       "two.mkv out.flv",
       "an FLV (Flash Video) file holds at most 1 audio stream: stream #2 (audio, aac) of 'two.mkv' would be the "
       "2nd of 2 (write a .mkv file)"},
      {"Matroska's cover picture and font stay attachments in Matroska",
       {"-f lavfi -i testsrc2=size=32x32 -frames:v 1 cover.jpg",
        video + sound + "-c:a aac -attach cover.jpg -metadata:s:t:0 mimetype=image/jpeg -attach font.ttf " +
            "-metadata:s:t:1 mimetype=application/x-truetype-font cover.mkv"},
       "cover.mkv out.mkv",
       "ffv1,video,0\naac,audio,0\nmjpeg,video,1\nttf,attachment,0\n",
       1.0,
       true},
      {"the cover picture into MP4, as its cover",
       {},
       "cover.mkv out.mp4",
       "h264,video,0\naac,audio,0\nmjpeg,video,1\n"},
      {"an MP4 cut by its edit list to 5 s is 5 s in Matroska",
       {"-f lavfi -i testsrc2=size=64x48:rate=25:duration=8 -f lavfi -i sine=duration=8 -c:v libx264 -g 50 -c:a aac "
        "whole.mp4",
        "-ss 3 -i whole.mp4 -c copy cut.mp4"},
       "cut.mp4 out.mkv",
       "ffv1,video,0\naac,audio,0\n",
       5.0},
      {"and in MPEG-TS", {}, "cut.mp4 out.ts", "h264,video,0\naac,audio,0\n", 5.0},
      {"AVI stores the video's frame rate",
       {video + sound + "-c:a aac v25.mp4"},
       "--codec h264 v25.mp4 out.avi",
       "video,25/1,25/1,25\n",
       0,
       false,
       "stream=codec_type,r_frame_rate,avg_frame_rate,nb_frames -select_streams v"},
  };
  WriteFile(dir_ / "subtitles.srt", "1\n00:00:00,100 --> 00:00:00,400\nHello\n\n");
  WriteFile(dir_ / "font.ttf", "not a real font, but a file to attach");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& make : c.make) Shell(std::string(kFfmpeg) + make);
    std::istringstream words(c.args);
    std::vector<std::string> args{std::istream_iterator<std::string>(words), {}};
    const std::string& in = args.end()[-2];
    const std::string& out = args.back();
    if (!std::string(c.expected).ends_with('\n')) {
      EXPECT_EQ(ExpectCleanFailure(std::string("-q ") + c.args, c.expected, out), 3);
      continue;
    }
    ASSERT_EQ(Run(std::string("-q ") + c.args), 0) << Stderr();
    // MPEG-TS lists its streams once more in its program, first.
    std::string streams = Shell("ffprobe -v error -show_entries " + std::string(c.probe) + " -of csv=p=0 " + out);
    if (const auto program = streams.rfind("\n\n"); program != std::string::npos) streams = streams.substr(program + 2);
    EXPECT_EQ(streams, c.expected);
    if (c.duration > 0) {
      EXPECT_NEAR(Number(Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 " + out)), c.duration, 0.05);
    }
    for (int a = 0; c.same_audio && streams.find(",audio,") != std::string::npos; ++a) {
      const std::string stream = "a:" + std::to_string(a);
      if (PacketHashes(in, stream).empty()) break;
      EXPECT_EQ(PacketHashes(out, stream), PacketHashes(in, stream)) << stream;
    }
  }
}

// An audio stream that starts after FFmpeg stops looking is searched for
// within --memory: from a file, read on without keeping the packets once the
// search's share (a sixteenth of 32M) is full, and again from its start; from
// a pipe, the one line naming --memory, or the stream kept where its packets
// fit.
TEST_F(VideoTest, LateAudioIsSearchedForWithinTheMemoryBudget) {
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=320x240:rate=10:duration=30 -itsoffset 28 " +
        "-f lavfi -i sine=duration=2 -c:v libx264 -qp 0 -preset ultrafast -c:a mp2 late.ts");
  ASSERT_GT(std::stoul(Shell("ffprobe -v error -select_streams a -show_entries packet=pos -of csv=p=0 late.ts | "
                             "head -n 1")),
            std::size_t{2} << 20);
  const auto expect_audio = [&](const std::string& out) {
    EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + out), "ffv1\nmp2\n");
    EXPECT_EQ(PacketHashes(out, "a"), PacketHashes("late.ts", "a"));
  };
  ASSERT_EQ(Run("-q --memory 32M late.ts file.mkv"), 0) << Stderr();
  expect_audio("file.mkv");
  EXPECT_EQ(Run("-q --memory 32M - pipe.mkv", "cat late.ts |"), 5);
  EXPECT_NE(Stderr().find("stream #1 (audio, mp3) tells what it holds only after more than the 2 MiB of packets "
                          "that --memory allows"),
            std::string::npos)
      << Stderr();
  ASSERT_EQ(Run("-q --memory 256M - pipe.mkv", "cat late.ts |"), 0) << Stderr();
  expect_audio("pipe.mkv");
}

}  // namespace
}  // namespace tovrangel

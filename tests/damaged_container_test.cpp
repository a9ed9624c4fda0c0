// Video files cut short at each container's worst place: every cut is one
// line and a non-zero exit, with OUT as it was; valid files of the same kinds
// (B-frames, audio longer than the video, edit lists, a start offset,
// variable frame rate) still convert. Packets held before the first video
// frame do not grow memory, and a YUV4MPEG header without a picture says so.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <vector>

#include "tests/field_pictures.h"
#include "tests/mp4_boxes.h"
#include "tests/tool_fixture.h"

namespace tovrangel {
namespace {

// 64x48 at 10 frames a second for 4 s: more frames than the decoder's
// threads and B-frames keep back at its end.
constexpr const char* kVideo = "-f lavfi -i testsrc2=size=64x48:rate=10:duration=4 ";
constexpr const char* kAudio = "-f lavfi -i sine=sample_rate=48000:duration=4 ";
constexpr const char* kH264 = "-c:v libx264 -bf 3 -g 10 -pix_fmt yuv420p ";

struct Packet {
  int stream;
  int64_t pts;
  int64_t pos;
  int64_t size;
};

class DamagedContainerTest : public ToolTest {
 protected:
  // The packets of `file` in the order they lie in it.
  std::vector<Packet> Packets(const std::string& file) {
    std::istringstream lines(
        Shell("ffprobe -v error -show_entries packet=stream_index,pts,pos,size -of csv=p=0 " + file));
    std::vector<Packet> packets;
    for (std::string line; std::getline(lines, line);) {
      Packet p{};
      char pts[32] = {};
      if (std::sscanf(line.c_str(), "%d,%31[^,],%ld,%ld", &p.stream, pts, &p.size, &p.pos) != 4) continue;
      p.pts = std::strtoll(pts, nullptr, 10);  // N/A (AVI) reads as 0
      packets.push_back(p);
    }
    return packets;
  }

  // The file cut right after the video packet shown last, which B-frames shown
  // before it follow in the file.
  std::string CutAfterLatestVideo(const std::string& file) {
    const std::vector<Packet> packets = Packets(file);
    const Packet* latest = nullptr;
    for (const Packet& p : packets) {
      if (p.stream == 0 && (latest == nullptr || p.pts > latest->pts)) latest = &p;
    }
    EXPECT_NE(latest, nullptr) << file;
    // Matroska gives a block to its reader only once the next element begins.
    const int64_t extra = file.ends_with(".mkv") ? 4 : 0;
    return ReadFile(dir_ / file).substr(0, latest->pos + latest->size + extra);
  }

  // The file cut right after its last video packet: only audio is lost.
  std::string CutAfterLastVideo(const std::string& file) {
    int64_t end = 0;
    for (const Packet& p : Packets(file)) {
      if (p.stream == 0) end = std::max(end, p.pos + p.size);
    }
    return ReadFile(dir_ / file).substr(0, end);
  }

  // Peak memory of the tool run on `args`, in KiB.
  long PeakKib(const std::string& args) {
    const pid_t child = ::fork();
    if (child == 0) {
      const std::string command = "cd '" + dir_.string() + "' && exec '" TOVRANGEL_TOOL "' " + args + " 2>stderr.txt";
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    EXPECT_EQ(::wait4(child, &status, 0, &usage), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Stderr();
    return usage.ru_maxrss;
  }
};

TEST_F(DamagedContainerTest, CutFilesAreErrorsWhateverTheContainer) {
  const std::string ffmpeg = kFfmpeg;
  // Each kind with and without audio, H.264 with B-frames where it holds them.
  const struct {
    const char* file;
    std::string make;
  } kinds[] = {
      {"av.mkv", kVideo + std::string(kAudio) + kH264 + "-c:a aac"},
      {"v.mkv", kVideo + std::string(kH264)},
      {"av.mp4", kVideo + std::string(kAudio) + kH264 + "-c:a aac -movflags +faststart"},
      {"v.mp4", kVideo + std::string(kH264) + "-movflags +faststart"},
      {"av.flv", kVideo + std::string(kAudio) + kH264 + "-c:a aac"},
      {"v.flv", kVideo + std::string(kH264)},
      {"av.ts", kVideo + std::string(kAudio) + kH264 + "-c:a aac"},
      {"v.ts", kVideo + std::string(kH264)},
      {"av.avi", kVideo + std::string(kAudio) + kH264 + "-c:a mp3"},
      {"v.avi", kVideo + std::string(kH264)},
  };
  std::vector<std::pair<std::string, std::string>> cuts;  // name, bytes
  for (const auto& kind : kinds) {
    Shell(ffmpeg + kind.make + " " + kind.file);
    // Whole, it converts.
    ASSERT_EQ(Run(std::string("-q ") + kind.file + " whole.mkv"), 0) << kind.file << ": " << Stderr();
    const std::string file = kind.file;
    const std::string bytes = ReadFile(dir_ / file);
    cuts.emplace_back("half-" + file, bytes.substr(0, bytes.size() / 2));
    if (!file.ends_with(".ts")) cuts.emplace_back("latest-" + file, CutAfterLatestVideo(file));
    if (file.starts_with("av")) cuts.emplace_back("audio-" + file, CutAfterLastVideo(file));
  }
  Shell(ffmpeg + kVideo + "-pix_fmt yuv420p in.y4m");
  const std::string y4m = ReadFile(dir_ / "in.y4m");
  cuts.emplace_back("frame-in.y4m", y4m.substr(0, y4m.size() - 1000));
  for (const auto& [name, bytes] : cuts) {
    WriteFile(dir_ / name, bytes);
    ExpectCleanFailure(name + " out.mkv", "cut short", "out.mkv");
    std::filesystem::remove(dir_ / name);
  }
}

// An MP4 whose header ('moov') comes after its data, as a recording writes
// it, cut anywhere: its demuxer reads a cut header without a word, and a
// stream whose own header was cut off would be left out of a file that
// converts. Every cut is an error; 30 of the 40 fall in the header, which
// holds the video's track and then the audio's.
TEST_F(DamagedContainerTest, MP4CutAnywhereIsAnErrorNotAStreamLeftOut) {
  Shell(std::string(kFfmpeg) +
        "-f lavfi -i testsrc2=size=64x48:rate=10:duration=1 "
        "-f lavfi -i sine=sample_rate=48000:duration=1 " +
        kH264 + "-c:a aac in.mp4");
  const std::string bytes = ReadFile(dir_ / "in.mp4");
  const std::size_t header = bytes.rfind("moov") - 4;
  ASSERT_LT(header, bytes.size());
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i <= 10; ++i) cuts.push_back(header * i / 11);
  for (std::size_t i = 0; i < 30; ++i) cuts.push_back(header + (bytes.size() - header) * i / 30);
  for (std::size_t cut : cuts) {
    WriteFile(dir_ / "cut.mp4", bytes.substr(0, cut));
    SCOPED_TRACE("cut at byte " + std::to_string(cut) + " of " + std::to_string(bytes.size()));
    ExpectCleanFailure("cut.mp4 out.mkv", "cut short", "out.mkv");
  }
  ASSERT_EQ(Run("-q in.mp4 out.mkv"), 0) << Stderr();
  EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 out.mkv"), "video\naudio\n");
}

// Where the container declares nothing (MPEG-TS, YUV4MPEG) a cut between
// frames keeps every frame that is there, with none missing between: in
// MPEG-TS, cut after the frame shown last, those before it that followed it
// in the file are the cut's end.
TEST_F(DamagedContainerTest, CutBetweenFramesOfAContainerThatDeclaresNothingKeepsEveryFrame) {
  Shell(std::string(kFfmpeg) + kVideo + kH264 + "in.ts");
  WriteFile(dir_ / "cut.ts", CutAfterLatestVideo("in.ts"));
  if (Run("-q cut.ts out.mkv") == 0) {
    std::istringstream lines(Shell("ffprobe -v error -select_streams v -show_entries frame=pts -of csv=p=0 out.mkv"));
    std::vector<int64_t> times;
    for (std::string line; std::getline(lines, line);) times.push_back(std::strtoll(line.c_str(), nullptr, 10));
    ASSERT_GT(times.size(), 20u);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 100) << "frame " << i;
  } else {
    EXPECT_NE(Stderr().find("cut short"), std::string::npos) << Stderr();
  }
  Shell(std::string(kFfmpeg) + kVideo + "-pix_fmt yuv420p in.y4m");
  const std::string y4m = ReadFile(dir_ / "in.y4m");
  const std::size_t frame = 64 * 48 * 3 / 2 + 6;  // "FRAME\n" and the picture
  WriteFile(dir_ / "cut.y4m", y4m.substr(0, y4m.size() - 3 * frame));
  ASSERT_EQ(Run("-q cut.y4m out.mkv"), 0) << Stderr();
  EXPECT_EQ(Shell("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 out.mkv"), "37\n");
}

// Valid files that a check on their end could take for cut ones.
TEST_F(DamagedContainerTest, ValidFilesOfEveryShapeConvert) {
  const std::string ffmpeg = kFfmpeg;
  Shell(ffmpeg + kVideo + kAudio + kH264 + "-c:a aac in.mp4");
  Shell(ffmpeg + "-f lavfi -i testsrc2=size=64x48:rate=10:duration=3 -f lavfi -i sine=duration=4 " + kH264 +
        "-c:a aac long-audio.mkv");
  Shell(ffmpeg + kVideo + "-f lavfi -i sine=duration=3 -map 0 -map 1 " + kH264 + "-c:a aac -shortest short-audio.flv");
  const char* makes[] = {
      "-ss 1.55 -i in.mp4 -c copy edit-list.mp4",
      "-ss 1.55 -i long-audio.mkv -c copy edit-list-from-mkv.mp4",
      "-i in.mp4 -c copy -movflags frag_keyframe+empty_moov fragmented.mp4",
      "-i in.mp4 -c copy -output_ts_offset 10 offset.mkv",
      "-i in.mp4 -c copy offset.ts",
      "-i in.mp4 -map 0:v -c copy video-only.flv",
      "-i in.mp4 -vf \"setpts='(N+gt(N,20)*(N-20))/10/TB'\" -fps_mode vfr -c:v libx264 -bf 3 variable-rate.mkv",
  };
  for (const char* make : makes) Shell(ffmpeg + make);
  for (const char* file : {"in.mp4", "long-audio.mkv", "short-audio.flv", "edit-list.mp4", "edit-list-from-mkv.mp4",
                           "fragmented.mp4", "offset.mkv", "offset.ts", "video-only.flv", "variable-rate.mkv"}) {
    EXPECT_EQ(Run(std::string("-q ") + file + " out.mkv"), 0) << file << ": " << Stderr();
  }
}

// Audio before the first video frame (a file whose video starts 10 minutes
// in) is held beyond a bound outside memory: the peak does not grow with it,
// and every packet is written.
TEST_F(DamagedContainerTest, HeldAudioDoesNotGrowMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so the peak grows with what was read";
#else
  constexpr int kLongIntro = 600;
  for (int intro : {1, kLongIntro}) {
    Shell(std::string(kFfmpeg) + "-f lavfi -i sine=sample_rate=48000:duration=" + std::to_string(intro + 1) +
          " -itsoffset " + std::to_string(intro) +
          " -f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -map 0 -map 1 -ac 2 -c:a pcm_s16le -c:v ffv1 intro" +
          std::to_string(intro) + ".mkv");
  }
  const long intro_kib = static_cast<long>(fs::file_size(dir_ / "intro600.mkv") / 1024);
  const long short_kib = PeakKib("-q intro1.mkv out1.mkv");
  const long long_kib = PeakKib("-q intro600.mkv out600.mkv");
  EXPECT_LT(long_kib - short_kib, intro_kib / 2) << "peaks " << short_kib << " and " << long_kib << " KiB";
  const std::string count = "ffprobe -v error -select_streams a -count_packets -show_entries stream=nb_read_packets ";
  EXPECT_EQ(Shell(count + "out600.mkv"), Shell(count + "intro600.mkv"));
  fs::remove(dir_ / "intro600.mkv");
  fs::remove(dir_ / "out600.mkv");
#endif
}

// Whole or cut, as the file's own bytes say, not as durations FFmpeg
// estimates: each whole file converts with every frame and packet, and each
// cut or damaged one is one line of the tool's with the exit status of its
// class (3 input, 5 memory).
TEST_F(DamagedContainerTest, WholeFilesConvertAndCutOnesAreToldByTheirOwnBytes) {
  const std::string ffmpeg = kFfmpeg;
  const std::string video = "-f lavfi -i testsrc2=size=64x48:rate=10:duration=1 ";
  const std::string audio = "-f lavfi -i sine=sample_rate=48000:duration=1 ";
  // H.264 as broadcasters carry it: each field its own picture and PES packet
  // (PAFF), 50 frames; FFmpeg's decoder drops a first field whose second
  // never came without a word.
  Shell(ffmpeg + "-f lavfi -i testsrc2=size=64x48:rate=25:duration=4 -c:v libx264 -pix_fmt yuv420p "
                 "-x264-params keyint=1:cabac=0:bframes=0 fields.h264");
  WriteFile(dir_ / "paff.h264", FieldPictures(ReadFile(dir_ / "fields.h264")));
  Shell(ffmpeg + "-i paff.h264 -c copy paff.ts");
  WriteFile(dir_ / "paff-first-field.ts", ReadFile(dir_ / "paff.ts").substr(0, Packets("paff.ts").back().pos));
  // FFmpeg gives ALAC's and WavPack's packets no duration.
  Shell(ffmpeg + video + audio + "-c:v libx264 -pix_fmt yuv420p -c:a alac alac.mkv");
  Shell(ffmpeg + video + audio + "-c:v libx264 -pix_fmt yuv420p -c:a wavpack wavpack.mkv");
  Shell(ffmpeg + video + kH264 + "b-frames.avi");  // 10 frames
  // Matroska written where it could seek (its index at the end), cut inside
  // its last audio packet: FFmpeg drops the packet.
  Shell(ffmpeg + video + audio + "-c:v libx265 -x265-params log-level=none -c:a libopus hevc.mkv");
  const std::vector<Packet> packets = Packets("hevc.mkv");
  const auto last_audio = std::find_if(packets.rbegin(), packets.rend(), [](const Packet& p) { return p.stream == 1; });
  ASSERT_NE(last_audio, packets.rend());
  WriteFile(dir_ / "hevc-cut.mkv", ReadFile(dir_ / "hevc.mkv").substr(0, last_audio->pos + last_audio->size / 2));
  // An MP4 whose H.264 sample description claims 64 KiB: FFmpeg's demuxer
  // reads what follows as boxes and runs out of memory on what they claim.
  Shell(ffmpeg + video + audio + kH264 + "-c:a aac -movflags +faststart claim.mp4");
  std::string claim = ReadFile(dir_ / "claim.mp4");
  std::size_t begin = 0, end = claim.size();
  for (std::string_view type : {"moov", "trak", "mdia", "minf", "stbl", "stsd"}) {
    begin = FindBox(claim, begin, end, type);
    end = begin + Be32(claim, begin);
    begin += 8;
  }
  claim.replace(begin + 8, 4, Be(64 << 10, 4));  // the first sample description, after version, flags and count
  WriteFile(dir_ / "claim.mp4", claim);
  // A MOV whose video lies in another file, as QuickTime's reference movies
  // keep it: its data reference names the file, and it holds no media data.
  Shell(ffmpeg + video + kH264 + "in.mov");
  std::string reference = WithDataElsewhere(ReadFile(dir_ / "in.mov"), "in.mov");
  const std::size_t mdat = FindBox(reference, 0, reference.size(), "mdat");
  reference.erase(mdat, Be32(reference, mdat));
  WriteFile(dir_ / "ref.mov", reference);
  Shell(ffmpeg + "-f lavfi -i color=size=3840x2160:rate=25:duration=0.04 -pix_fmt yuv444p10le -c:v libx264 "
                 "-preset ultrafast 4k.mkv");
  // A cgroup v1 memory group of 700M, where the machine lets the test make one.
  const std::string group = CgroupV1Group("700M");
  const std::string in_group = "sh -c 'echo $$ > " + group + "/cgroup.procs && exec \"$0\" \"$@\"'";

  const struct {
    std::string args;
    int status;
    std::string message;  // where refused
    const char* wrapper = "";
  } cases[] = {
      {"paff.ts out.mkv", 0, ""},
      {"paff-first-field.ts out.mkv", 3,
       "the video of 'paff-first-field.ts' ends inside a frame: its last frame has the first of its two fields and "
       "not the second (is the file cut short?)"},
      {"alac.mkv out.mkv", 0, ""},
      {"wavpack.mkv out.mkv", 0, ""},
      {"b-frames.avi out.mkv", 0, ""},
      {"hevc-cut.mkv out.mkv", 3,
       "stream #1 (audio, opus) of 'hevc-cut.mkv' ends early: its block at byte "},
      {"claim.mp4 out.mkv", 3,
       "'claim.mp4' is damaged: FFmpeg's demuxer asked for more memory than a file of " +
           std::to_string(claim.size()) + " bytes can need"},
      {"ref.mov out.mkv", 3,
       "'ref.mov' keeps the data of its video track (track 1) in another file, 'in.mov', which its data reference "
       "names; tovrangel reads only IN"},
      // x264's own frames at 4K (4:4:4, 10 bits) do not fit what the limit
      // leaves: refused before anything is encoded, not x264's malloc line
      // (ulimit -v), nor killed by the kernel (a control group).
#if !defined(__SANITIZE_ADDRESS__)  // it needs more address space than the limit leaves
      {"--codec h264 4k.mkv out.mkv", 5, "the video of '4k.mkv' has frames of 3840x2160, which take at least",
       "ulimit -v 1048576 &&"},
#endif
      {group.empty() ? "" : "--codec h264 4k.mkv out.mkv", 5,
       "the video of '4k.mkv' has frames of 3840x2160, which take at least", in_group.c_str()},
  };
  // The video's frames (a field picture is a packet of its own) and the sound's packets.
  const auto count = [&](const std::string& file) {
    const std::string probe = "ffprobe -v error -count_packets -count_frames -of csv=p=0 ";
    return Shell(probe + "-select_streams v:0 -show_entries stream=nb_read_frames " + file + " | sed -n '/./{p;q}'") +
           Shell(probe + "-select_streams a -show_entries stream=nb_read_packets " + file + " | sed -n '/./{p;q}'");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args + " " + c.wrapper);
    if (c.args.empty()) {
      std::printf("this machine lets the test create no cgroup v1 memory group: 4K into H.264 in one is not tried\n");
      continue;
    }
    WriteFile(dir_ / "out.mkv", "precious");
    EXPECT_EQ(Run("-q " + c.args, c.wrapper), c.status) << Stderr();
    const std::string error = Stderr();
    if (c.status == 0) {
      // Every frame of the video, every packet of the sound.
      const std::string in = c.args.substr(0, c.args.find(' '));
      EXPECT_EQ(count("out.mkv"), count(in));
      continue;
    }
    EXPECT_NE(error.find("tovrangel: error: " + c.message), std::string::npos) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_EQ(ReadFile(dir_ / "out.mkv"), "precious");
  }
  if (!group.empty()) ::rmdir(group.c_str());
}

TEST_F(DamagedContainerTest, Yuv4mpegHeaderWithoutAPictureSaysSo) {
  const struct {
    const char* size;
    const char* message;
  } cases[] = {
      {"W0 H480", "its YUV4MPEG header gives a frame of 0x480, which is no picture"},
      {"W16384 H16384", "its YUV4MPEG header gives a frame of 16384x16384, larger than FFmpeg's libraries take"},
      {"H480", "its YUV4MPEG header gives no frame size"},
  };
  for (const auto& c : cases) {
    WriteFile(dir_ / "in.y4m", std::string("YUV4MPEG2 ") + c.size + " F25:1 Ip A1:1 C420jpeg\nFRAME\nabc");
    ExpectCleanFailure("in.y4m out.mkv", std::string("cannot read 'in.y4m': ") + c.message, "out.mkv");
  }
}

}  // namespace
}  // namespace tovrangel

// The tool reads IN and nothing else: not the files that a list, a playlist
// or a track's data reference names, not the network streams of a session
// description, and not what FFmpeg would make of IN's name (a protocol, an
// image sequence). strace watches every file name the process uses and every
// socket it makes.
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tests/mp4_boxes.h"
#include "tests/tool_fixture.h"
#include "tool/formats/video/video_file.h"
#include "tool/io/input.h"
#include "tool/pipeline/thread_pool.h"

namespace tovrangel {
namespace {

constexpr const char* kOut = "out.mkv";
constexpr const char* kTrace = "trace.txt";

// What the tool may name in a system call that takes a file name (strace's
// %file class): IN, OUT, OUT's temporary file beside it (".OUT.tmp-XXXXXX")
// and the folder they are in ("."), the tool itself and its video module
// beside it, and what any program
// needs to run: shared libraries, the loader's cache, locales and settings
// under these folders, and /selinux, which libselinux looks for. The test's
// folder lies outside all of them, so every file it makes is caught.
constexpr std::string_view kSystemFolders[] = {"/usr/", "/lib/", "/lib64/", "/etc/", "/proc/", "/sys/", "/dev/"};
constexpr std::string_view kSystemFiles[] = {"/selinux", TOVRANGEL_TOOL, TOVRANGEL_VIDEO_MODULE};
// None of these may appear at all.
constexpr std::string_view kNetworkCalls[] = {"socket", "socketpair", "bind", "connect"};

constexpr const char* kStrace =
    "strace -f -qq -e signal=none -e trace=%file,socket,socketpair,bind,connect -o trace.txt";
// LeakSanitizer stops the process's threads with ptrace, which strace holds.
constexpr const char* kNoLeakCheck = "env -u LSAN_OPTIONS ASAN_OPTIONS=detect_leaks=0";
// A tool that waits for a network stream would otherwise wait for ever; the
// limit runs under strace, so that it stops the tool itself.
constexpr const char* kTimeLimit = "timeout 60";

struct Call {
  std::string line;
  std::string name;
  std::vector<std::string> paths;
};

bool IsSystemPath(std::string_view path) {
  for (std::string_view folder : kSystemFolders) {
    if (path.starts_with(folder)) return true;
  }
  for (std::string_view file : kSystemFiles) {
    if (path == file) return true;
  }
  return false;
}

bool IsTemporaryOf(std::string_view path, const std::string& out) {
  const std::string prefix = "." + out + ".tmp-";
  return path.size() == prefix.size() + 6 && path.starts_with(prefix);
}

bool Allowed(std::string_view path, const std::string& in) {
  return path.empty() || path == "." || path == in || path == kOut || IsTemporaryOf(path, kOut) ||
         IsSystemPath(path);
}

// `path` from the folder `dir`, where it lies in it: the tool names an OUT
// that exists by its absolute path.
std::string_view FromFolder(std::string_view path, const std::string& dir) {
  if (path == dir || path == dir + "/") return ".";
  if (path.starts_with(dir + "/")) path.remove_prefix(dir.size() + 1);
  return path;
}

// The quoted arguments of a line of strace's output, as strace writes them.
std::vector<std::string> QuotedArguments(std::string_view line) {
  std::vector<std::string> quoted;
  for (std::size_t at = line.find('"'); at != std::string_view::npos; at = line.find('"', at + 1)) {
    std::string text;
    for (++at; at < line.size() && line[at] != '"'; ++at) {
      if (line[at] == '\\' && at + 1 < line.size()) text += line[at++];
      text += line[at];
    }
    quoted.push_back(text);
  }
  return quoted;
}

// The calls in strace's output ("PID name(arguments) = result"), each with the
// file names it took: its first quoted argument, and its second too for a
// call that takes two names (rename, link, symlink). getcwd only answers with
// a name, and the rest of a call that strace split across threads
// ("<... name resumed>") names nothing new.
std::vector<Call> ReadTrace(const std::string& trace) {
  std::vector<Call> calls;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t start = line.find_first_not_of("0123456789 ");
    const std::size_t paren = line.find('(', start);
    if (start == std::string::npos || paren == std::string::npos || line.compare(start, 4, "<...") == 0) continue;
    Call call{line, line.substr(start, paren - start), QuotedArguments(std::string_view(line).substr(paren))};
    const bool two_names = call.name.starts_with("rename") || call.name.starts_with("link") ||
                           call.name.starts_with("symlink");
    call.paths.resize(std::min<std::size_t>(call.paths.size(), call.name == "getcwd" ? 0 : two_names ? 2 : 1));
    calls.push_back(std::move(call));
  }
  return calls;
}

bool IsNetworkCall(const std::string& name) {
  return std::find(std::begin(kNetworkCalls), std::end(kNetworkCalls), name) != std::end(kNetworkCalls);
}

class InputConfinementTest : public ToolTest {
 protected:
  // Why the tool cannot be watched here; empty if it can.
  static std::string CannotTrace() {
    if (std::system("command -v strace >/dev/null") != 0) return "strace is not installed (scripts/setup --test)";
    if (std::system("strace -f -qq -o /dev/null true 2>/dev/null") != 0) {
      return "strace cannot trace: ptrace is not permitted here";
    }
    return "";
  }

  int RunWatched(const std::string& in) {
    return Run("-q '" + in + "' " + kOut, std::string(kNoLeakCheck) + " " + kStrace + " " + kTimeLimit);
  }

  // What the last run did beyond what it may: calls that name another file,
  // and any network call. Fails if the trace does not show IN opened, so
  // that a trace that saw nothing cannot pass.
  std::vector<std::string> Trespasses(const std::string& in) {
    std::vector<std::string> found;
    bool opened_in = false;
    for (const Call& call : ReadTrace(ReadFile(dir_ / kTrace))) {
      opened_in |= call.name.starts_with("open") && !call.paths.empty() && call.paths[0] == in;
      bool trespass = IsNetworkCall(call.name);
      for (const std::string& path : call.paths) trespass |= !Allowed(FromFolder(path, dir_.string()), in);
      if (trespass) found.push_back(call.line);
    }
    EXPECT_TRUE(opened_in) << "the trace does not show IN opened";
    return found;
  }

  void SetUp() override {
    ToolTest::SetUp();
    const std::string dir = dir_.string() + "/";
    ASSERT_FALSE(IsSystemPath(dir)) << dir << ": the test's files would pass as the system's";
  }
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Every input that names something else, and names of IN that FFmpeg would
// read as more than a file: each is refused in one line, or converted, and
// nothing else is touched.
TEST_F(InputConfinementTest, InputsThatNameOtherFilesOrStreamsReadNothingButIn) {
  if (const std::string why = CannotTrace(); !why.empty()) GTEST_SKIP() << why;
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=64x48:rate=10:duration=0.3 -c:v ffv1 clip.mkv " +
        "-c:v mpeg4 clip.mp4 -c:v mpeg2video seg0.ts -frames:v 1 img001.jpg");
  fs::copy_file(dir_ / "img001.jpg", dir_ / "img%03d.jpg");
  fs::copy_file(dir_ / "clip.mkv", dir_ / "concat:clip.mkv|clip.mkv");
  WriteFile(dir_ / "ext.mp4", WithDataElsewhere(ReadFile(dir_ / "clip.mp4"), "clip.mp4"));
  WriteFile(dir_ / "list.ffconcat", "ffconcat version 1.0\nfile clip.mkv\n");
  WriteFile(dir_ / "playlist.m3u8",
            "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.3,\nseg0.ts\n#EXT-X-ENDLIST\n");
  WriteFile(dir_ / "manifest.mpd",
            "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
            "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" mediaPresentationDuration=\"PT0.3S\" "
            "minBufferTime=\"PT1S\"><Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"1\" "
            "bandwidth=\"100000\" width=\"64\" height=\"48\"><BaseURL>clip.mp4</BaseURL></Representation>"
            "</AdaptationSet></Period></MPD>\n");
  WriteFile(dir_ / "session.sdp",
            "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=clip\nc=IN IP4 127.0.0.1\nt=0 0\n"
            "m=video 45678 RTP/AVP 96\na=rtpmap:96 H264/90000\n");
  const std::string asset = "urn:uuid:6b9a2c1e-8e55-4d3a-9c51-0b7e1f2a3c4d";
  WriteFile(dir_ / "ASSETMAP.xml",
            "<?xml version=\"1.0\"?>\n<AssetMap xmlns=\"http://www.smpte-ra.org/schemas/429-9/2007/AM\">"
            "<Id>urn:uuid:0d3f6a5e-2b1c-4f7a-8e9d-1a2b3c4d5e6f</Id><AssetList><Asset><Id>" +
                asset + "</Id><ChunkList><Chunk><Path>clip.mkv</Path></Chunk></ChunkList></Asset></AssetList>"
                        "</AssetMap>\n");
  WriteFile(dir_ / "cpl.xml",
            "<?xml version=\"1.0\"?>\n<CompositionPlaylist xmlns=\"http://www.smpte-ra.org/schemas/2067-3/2016\" "
            "xmlns:cc=\"http://www.smpte-ra.org/schemas/2067-2/2016\"><Id>urn:uuid:"
            "3c9b8e1a-7f2d-4e6b-a1c5-9d8e7f6a5b4c</Id><ContentTitle>clip</ContentTitle><EditRate>10 1</EditRate>"
            "<SegmentList><Segment><Id>urn:uuid:5e4d3c2b-1a09-4f8e-b7d6-c5b4a3928170</Id><SequenceList>"
            "<cc:MainImageSequence><Id>urn:uuid:7a6b5c4d-3e2f-4a1b-9c8d-e7f6a5b4c3d2</Id><TrackId>urn:uuid:"
            "9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a</TrackId><ResourceList><Resource><Id>urn:uuid:"
            "1b2c3d4e-5f60-4718-9a2b-3c4d5e6f7081</Id><EditRate>10 1</EditRate><IntrinsicDuration>3"
            "</IntrinsicDuration><TrackFileId>" +
                asset + "</TrackFileId></Resource></ResourceList></cc:MainImageSequence></SequenceList>"
                        "</Segment></SegmentList></CompositionPlaylist>\n");

  const std::string names_files = ", which names other files; tovrangel reads only IN";
  const std::string absent = ": No such file or directory";
  const struct {
    std::string in;
    std::string refusal;       // the one-line error; empty where IN is converted
    const char* demuxer = "";  // tried only where FFmpeg's libraries have this demuxer
  } cases[] = {
      {"clip.mkv", ""},
      {"list.ffconcat", "'list.ffconcat' is a concatenation list" + names_files, "concat"},
      {"playlist.m3u8", "'playlist.m3u8' is an HLS playlist" + names_files, "hls"},
      {"manifest.mpd", "'manifest.mpd' is a DASH manifest" + names_files, "dash"},
      // FFmpeg 5.1 leaves its IMF demuxer out of probing; a later one may not.
      {"cpl.xml", "'cpl.xml' is "},
      {"session.sdp", "'session.sdp' is an SDP session description, which names network streams", "sdp"},
      {"ext.mp4", "'ext.mp4' "},  // its track has no data here
      {"img%03d.jpg", ""},
      {"concat:clip.mkv|clip.mkv", ""},
      {"file:clip.mkv", "cannot read 'file:clip.mkv'" + absent},
      {"subfile,,start,0,end,0,,:clip.mkv", "cannot read 'subfile,,start,0,end,0,,:clip.mkv'" + absent},
      {"http://127.0.0.1:9/clip.mkv", "cannot read 'http://127.0.0.1:9/clip.mkv'" + absent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    if (*c.demuxer != '\0' && av_find_input_format(c.demuxer) == nullptr) {
      std::printf("FFmpeg's libraries here have no %s demuxer; %s is not tried\n", c.demuxer, c.in.c_str());
      continue;
    }
    const int status = RunWatched(c.in);
    const std::string error = Stderr();
    if (c.refusal.empty()) {
      EXPECT_EQ(status, 0) << error;
    } else {
      EXPECT_NE(status, 0);
      EXPECT_NE(error.find("tovrangel: error: " + c.refusal), std::string::npos) << error;
      EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    }
    EXPECT_EQ(Joined(Trespasses(c.in)), "");
  }
}

// The demuxers let in still read every ordinary kind of video file: a clip of
// each converts (in this process, as the tool converts it).
TEST_F(InputConfinementTest, OrdinaryVideoFilesAreRead) {
  const struct {
    const char* name;
    const char* encode;
  } clips[] = {
      {"in.mkv", "-c:v ffv1"},
      {"in.webm", "-c:v libvpx-vp9"},
      {"in.mp4", "-c:v libx264"},
      {"in.mov", "-c:v mpeg4"},
      {"in.3gp", "-c:v mpeg4"},
      {"in.m4v", "-c:v libx264 -f mp4"},
      {"in.avi", "-c:v mpeg4"},
      {"in.wmv", "-c:v wmv2"},
      {"in.ts", "-c:v mpeg2video"},
      {"in.mpg", "-c:v mpeg2video -f vob"},
      {"in.flv", "-c:v flv1"},
      {"in.ogv", "-c:v libtheora"},
      {"in.nut", "-c:v ffv1"},
      {"in.mxf", "-c:v mpeg2video -r 25"},
      {"in.dv", "-c:v dvvideo -s 720x576 -r 25 -pix_fmt yuv420p"},
      {"in.y4m", "-pix_fmt yuv420p"},
      {"in.h264", "-c:v libx264 -f h264"},
      {"in.hevc", "-c:v libx265 -x265-params log-level=none -f hevc"},
      {"in.m2v", "-c:v mpeg2video -f mpeg2video"},
      {"in.ivf", "-c:v libvpx-vp9"},
      {"in.obu", "-c:v libaom-av1 -cpu-used 8 -f obu"},
      {"in.gif", ""},
      {"in.jpg", "-frames:v 1"},
  };
  std::string outputs;
  for (const auto& clip : clips) outputs += std::string(" ") + clip.encode + " " + clip.name;
  Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=64x48:rate=10:duration=0.3" + outputs);
  tool::ThreadPool pool(2);
  for (const auto& clip : clips) {
    try {
      tool::Input in((dir_ / clip.name).string());
      tool::ConvertVideoFile(in, (dir_ / kOut).string(), {}, pool);
    } catch (const std::exception& e) {
      ADD_FAILURE() << clip.name << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace tovrangel

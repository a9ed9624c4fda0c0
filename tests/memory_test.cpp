// Memory held to the budget (--memory) on every path the tool takes, and its
// running out told in one line that names --memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "tests/tool_fixture.h"

namespace tovrangel {
namespace {

class MemoryTest : public ToolTest {
 protected:
  // Peak memory of the tool run on `args` in MiB, and its exit status.
  std::pair<long, int> PeakMib(const std::string& args, const std::string& wrapper = "") {
    const pid_t child = ::fork();
    if (child == 0) {
      const std::string command =
          "cd '" + dir_.string() + "' && " + wrapper + " exec '" TOVRANGEL_TOOL "' " + args + " 2>stderr.txt";
      ::execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    EXPECT_EQ(::wait4(child, &status, 0, &usage), child);
    return {usage.ru_maxrss / 1024, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

  // One hash of the size and data of every packet of the sound of `file`, in their order.
  std::string SoundPackets(const std::string& file) {
    return Shell(std::string(kFfmpeg) + "-i " + file + " -map 0:a -c copy -f framemd5 - | grep -v '^#' | " +
                 "cut -d, -f5,6 | md5sum");
  }
};

// What the tool takes beyond the budget on these small runs: the libraries
// and their tables (about 45 MiB), with room to spare. Each path held the
// other streams' packets, or the encoder's threads, beyond it (165 MiB and
// more), before they were counted.
constexpr long kOverheadMib = 64;

constexpr char kPcm71[] = "pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0";

TEST_F(MemoryTest, EveryPathStaysWithinTheBudget) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so the peak grows with what was read";
#else
  const std::string video64 = "-f lavfi -i \"testsrc2=size=64x48:rate=25:duration=";
  const struct {
    const char* name;
    std::string make;
    std::string args;
  } cases[] = {
      // 20 s of 7.1 192 kHz PCM (123 MB) while the video pauses, and after it ends.
      {"pause.mkv",
       video64 + "2,setpts='if(gte(N,25),PTS+20/TB,PTS)'\" -f lavfi -i \"sine=sample_rate=192000:duration=22," +
           kPcm71 + "\" -fps_mode passthrough -c:v libx264 -pix_fmt yuv420p -c:a pcm_s32le",
       "--memory 64M pause.mkv out.mkv"},
      {"end.mov",
       video64 + "1\" -f lavfi -i \"sine=sample_rate=192000:duration=21," + kPcm71 +
           "\" -c:v libx264 -pix_fmt yuv420p -c:a pcm_s32le",
       "--memory 64M end.mov out.mkv"},
      // 288,000 packets of one sample after the video's end: their payload is
      // 288 KB, what they take 160 MB.
      {"tiny.nut",
       video64 + "1\" -f lavfi -i sine=sample_rate=48000:duration=6,asetnsamples=n=1 -c:v libx264 -pix_fmt yuv420p "
                 "-c:a pcm_u8 -f nut",
       "--memory 64M tiny.nut out.mkv"},
      // 480,000 packets of one sample before the video's first frame, all of
      // which FFmpeg read and kept to find the video's parameters: 297 MiB.
      {"early.mkv",
       "-itsoffset 10 " + video64 + "1\" -f lavfi -i sine=sample_rate=48000:duration=11,asetnsamples=n=1 " +
           "-c:v libx264 -pix_fmt yuv420p -c:a pcm_u8",
       "--memory 64M early.mkv out.mkv"},
      // The same in FLV, whose header does not tell the video's size: searched
      // for without keeping the packets, then read again.
      {"early.flv",
       "-itsoffset 10 " + video64 + "1\" -f lavfi -i sine=sample_rate=44100:duration=11,asetnsamples=n=1 " +
           "-c:v libx264 -pix_fmt yuv420p -c:a pcm_u8",
       "--memory 64M early.flv out.mkv"},
      // DNxHR's threads each keep 36 bytes a pixel: 75 MB at 1080p.
      {"big.mkv", "-f lavfi -i testsrc2=size=1920x1080:rate=10:duration=0.3 -pix_fmt yuv444p16le -c:v ffv1",
       "--threads 8 --memory 200M --codec dnxhr big.mkv out.mov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shell(std::string(kFfmpeg) + c.make + " " + c.name);
    const auto [peak, status] = PeakMib("-q " + c.args);
    ASSERT_EQ(status, 0) << Stderr();
    const long budget = std::stol(c.args.substr(c.args.find("--memory ") + 9));
    EXPECT_LT(peak, budget + kOverheadMib);
    // Each packet of the sound comes through whole and in its order, whatever held it.
    if (c.make.find("sine=") == std::string::npos) continue;
    EXPECT_EQ(SoundPackets(c.args.substr(c.args.rfind(' ') + 1)), SoundPackets(c.name));
  }
#endif
}

// Memory running out beyond what the budget counts (here an address space
// smaller than the budget asked for) is one line naming --memory, not the
// library's words ("Failed to allocate packet of size ...").
TEST_F(MemoryTest, RunningOutIsOneLineNamingTheBudget) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
  Shell(std::string(kFfmpeg) +
        "-f lavfi -i testsrc2=size=1920x1080:rate=10:duration=0.2 -pix_fmt yuv444p16le -c:v ffv1 big.mkv");
  EXPECT_NE(Run("-q --threads 1 --memory 2G big.mkv out.mkv", "ulimit -v 400000 &&"), 0);
  const std::string error = Stderr();
  EXPECT_NE(error.find("tovrangel: error: memory ran out (--memory is 2048M"), std::string::npos) << error;
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
#endif
}

// The default budget follows a cgroup v1 memory limit as it follows v2's:
// run in a group of its own under the process's, limited to 700M, --help
// gives half of it at most.
TEST_F(MemoryTest, DefaultFollowsACgroupV1Limit) {
  const std::string group = CgroupV1Group("700M");
  if (group.empty()) {
    GTEST_SKIP() << "this machine lets the test create no cgroup v1 memory group (it needs root and a v1 memory "
                    "hierarchy at /sys/fs/cgroup/memory)";
  }
  const std::string help =
      Shell("sh -c 'echo $$ > " + group + "/cgroup.procs && exec \"" TOVRANGEL_TOOL "\" --help' | " +
            "grep -o 'memory SIZE=[0-9]*M'");
  ::rmdir(group.c_str());
  ASSERT_FALSE(help.empty());
  const long default_mib = std::stol(help.substr(help.find('=') + 1));
  EXPECT_LE(default_mib, 350) << help;
  EXPECT_GT(default_mib, 0) << help;
}

}  // namespace
}  // namespace tovrangel

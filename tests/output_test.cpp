// What becomes of OUT: each kind of file it can be, and runs interrupted by a
// signal.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <thread>

#include "conversion/convert_frame.h"
#include "tests/tool_fixture.h"

namespace tovrangel {
namespace {

constexpr const char* kConvert = "--size 4x3 --format yc in.yc ";

struct stat Lstat(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info;
}

class OutputTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    const std::vector<YcPixel> input = RandomPixels(3 * 4 * 3, 5);
    std::vector<YcPixel> converted = input;
    ConvertFrame(converted.data(), 4, 9, 4);
    WriteFile(dir_ / "in.yc", Bytes(input));
    expected_ = Bytes(converted);
  }
  // Runs a shell command in the test's directory, $TOOL being the tool;
  // returns its exit status.
  int ShellStatus(const std::string& command) {
    const std::string line = "cd '" + dir_.string() + "' && export TOOL='" TOVRANGEL_TOOL "' && " + command;
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool NoTemporaryFile() {
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (entry.path().filename().string().find(".tmp-") != std::string::npos) return false;
    }
    return true;
  }
  bool OnlyFiles(std::vector<std::string> names) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    std::sort(names.begin(), names.end());
    return found == names;
  }

  std::string expected_;
};

// Each kind of OUT, with the shell commands that make it, OUT as the shell
// gets it, and what the run must leave.
struct OutKind {
  const char* name;
  std::string prepare;
  std::string out;
  std::function<void(const fs::path& dir, const std::string& expected)> check;
};

const std::string kLongName = std::string(255 - 3, 'n') + ".yc";

const OutKind kOutKinds[] = {
    {"RegularFileKeepsItsPermissionBits", "printf old > out.yc && chmod 640 out.yc", "out.yc",
     [](const fs::path& dir, const std::string& expected) {
       EXPECT_EQ(ReadFile(dir / "out.yc"), expected);
       EXPECT_EQ(Lstat(dir / "out.yc").st_mode & 07777, 0640u);
     }},
    {"SymbolicLinkStaysItsTargetIsReplaced", "printf old > target.yc && ln -s target.yc out.yc", "out.yc",
     [](const fs::path& dir, const std::string& expected) {
       EXPECT_TRUE(S_ISLNK(Lstat(dir / "out.yc").st_mode));
       EXPECT_EQ(ReadFile(dir / "target.yc"), expected);
     }},
    {"DanglingSymbolicLinkGetsItsTarget", "mkdir sub && ln -s sub/target.yc out.yc", "out.yc",
     [](const fs::path& dir, const std::string& expected) {
       EXPECT_TRUE(S_ISLNK(Lstat(dir / "out.yc").st_mode));
       EXPECT_EQ(ReadFile(dir / "sub/target.yc"), expected);
     }},
    {"FileWithAnotherHardLinkKeepsIt", "printf old > out.yc && ln out.yc twin.yc", "out.yc",
     [](const fs::path& dir, const std::string& expected) {
       EXPECT_EQ(ReadFile(dir / "twin.yc"), expected);
       EXPECT_EQ(Lstat(dir / "out.yc").st_nlink, 2u);
     }},
    {"SetuidFileLosesItsSetuidAndSetgidBits", "printf old > out.yc && chmod 6755 out.yc", "out.yc",
     [](const fs::path& dir, const std::string& expected) {
       EXPECT_EQ(ReadFile(dir / "out.yc"), expected);
       EXPECT_EQ(Lstat(dir / "out.yc").st_mode & 07777, 0755u);
     }},
    {"NameOf255Characters", "true", kLongName,
     [](const fs::path& dir, const std::string& expected) { EXPECT_EQ(ReadFile(dir / kLongName), expected); }},
    {"DevStdoutOnAPipe", "true", "/dev/stdout | cat > got.yc",
     [](const fs::path& dir, const std::string& expected) { EXPECT_EQ(ReadFile(dir / "got.yc"), expected); }},
    {"DevStdoutOnAFile", "true", "/dev/stdout > got.yc",
     [](const fs::path& dir, const std::string& expected) { EXPECT_EQ(ReadFile(dir / "got.yc"), expected); }},
    {"FifoIsWrittenThroughAndStaysAFifo", "mkfifo out.fifo && : > got.yc && { cat out.fifo >> got.yc & }", "out.fifo",
     [](const fs::path& dir, const std::string& expected) {
       EXPECT_TRUE(S_ISFIFO(Lstat(dir / "out.fifo").st_mode));
       for (int i = 0; i < 100 && ReadFile(dir / "got.yc").size() < expected.size(); ++i) {
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
       }
       EXPECT_EQ(ReadFile(dir / "got.yc"), expected);
     }},
};

class EveryKindOfOut : public OutputTest, public ::testing::WithParamInterface<OutKind> {};

TEST_P(EveryKindOfOut, BecomesWhatItShould) {
  const OutKind& c = GetParam();
  ASSERT_EQ(ShellStatus(c.prepare), 0);
  ASSERT_EQ(Run(kConvert + c.out), 0) << Stderr();
  c.check(dir_, expected_);
  EXPECT_TRUE(NoTemporaryFile()) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKindOfOut, ::testing::ValuesIn(kOutKinds),
                         [](const ::testing::TestParamInfo<OutKind>& info) { return std::string(info.param.name); });

// A device node is written through and stays a device; made here only where
// this process may make one, and where its folder lets devices open.
TEST_F(OutputTest, DeviceNodeIsWrittenThroughAndStays) {
  const fs::path node = dir_ / "null";
  if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device node here";
  const int fd = ::open(node.c_str(), O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "device nodes do not open in " << dir_;
  ::close(fd);
  ASSERT_EQ(Run(std::string(kConvert) + "null"), 0) << Stderr();
  EXPECT_TRUE(S_ISCHR(Lstat(node).st_mode));
  EXPECT_EQ(Lstat(node).st_rdev, makedev(1, 3));
  EXPECT_TRUE(OnlyFiles({"in.yc", "null", "stderr.txt"})) << "a temporary file was left behind";
}

TEST_F(OutputTest, ReadOnlyOutIsRefusedEvenForRoot) {
  WriteFile(dir_ / "out.yc", "precious");
  fs::permissions(dir_ / "out.yc", fs::perms::owner_read | fs::perms::group_read);
  ExpectCleanFailure(std::string(kConvert) + "out.yc", "cannot write 'out.yc': it is read-only", "out.yc");
}

// Where this process may make a mount namespace of its own: a bind-mounted
// file is rewritten in place, as rename cannot replace it.
TEST_F(OutputTest, BindMountedOutIsRewrittenInPlace) {
  WriteFile(dir_ / "source.yc", "precious");
  WriteFile(dir_ / "mounted.yc", "");
  if (ShellStatus("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "cannot make a mount namespace here";
  ASSERT_EQ(ShellStatus("unshare -m sh -c 'mount --bind source.yc mounted.yc && \"$TOOL\" " + std::string(kConvert) +
                  "mounted.yc' 2>stderr.txt"),
            0)
      << Stderr();
  EXPECT_EQ(ReadFile(dir_ / "source.yc"), expected_);
}

// A hard-linked OUT on a file system with room for the result's temporary
// file but not for a second copy of it: the tool fails before it touches OUT,
// which keeps what it held under both names.
TEST_F(OutputTest, HardLinkedOutSurvivesAFullFileSystem) {
  if (ShellStatus("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "cannot make a mount namespace here";
  WriteFile(dir_ / "big.yc", std::string(std::size_t{1000} * 1000 * 6, '\1'));  // one frame, 6 MB
  // 10 MB: the old OUT (2 MB) and the result (6 MB) fit; a copy of it over OUT would need 4 MB more.
  ASSERT_EQ(ShellStatus("unshare -m sh -c 'mkdir full && mount -t tmpfs -o size=10m tmpfs full && "
                        "head -c 2000000 /dev/urandom > full/out.yc && ln full/out.yc full/link.yc && "
                        "cp full/out.yc old.yc && "
                        "{ \"$TOOL\" --size 1000x1000 --format yc big.yc full/out.yc 2>stderr.txt; echo $? > status.txt; } && "
                        "cmp full/out.yc old.yc && cmp full/link.yc old.yc && ls -A full > files.txt'"),
            0)
      << "OUT changed: " << Stderr();
  EXPECT_NE(ReadFile(dir_ / "status.txt"), "0\n");
  EXPECT_NE(Stderr().find("cannot write 'full/out.yc': No space left on device"), std::string::npos) << Stderr();
  EXPECT_EQ(ReadFile(dir_ / "files.txt"), "link.yc\nout.yc\n") << "a temporary file was left behind";
}

// Signals keep arriving at a run that rewrites a hard-linked OUT in place,
// sooner or later in the run: whenever one arrives, OUT is as it was or
// complete, never part of each.
TEST_F(OutputTest, HardLinkedOutIsNeverHalfWritten) {
  std::string frames;
  for (int i = 0; i < 8; ++i) frames += std::string(std::size_t{1000} * 1000 * 6, static_cast<char>(i));
  WriteFile(dir_ / "big.yc", frames);
  const std::string convert = "\"$TOOL\" --threads 2 --size 1000x1000 --format yc big.yc ";
  ASSERT_EQ(ShellStatus(convert + "result.yc"), 0);
  const std::string result = ReadFile(dir_ / "result.yc");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ShellStatus(convert + "timed.yc"), 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  int completed = 0;
  for (int i = 1; i <= 12; ++i) {
    WriteFile(dir_ / "out.yc", "precious");
    fs::remove(dir_ / "link.yc");
    fs::create_hard_link(dir_ / "out.yc", dir_ / "link.yc");
    const auto delay = whole * (0.4 + 0.06 * i);
    ASSERT_EQ(ShellStatus(convert + "out.yc & sleep " + std::to_string(std::chrono::duration<double>(delay).count()) +
                          "; kill -TERM $! 2>/dev/null; wait $!; true"),
              0);
    const std::string out = ReadFile(dir_ / "out.yc");
    EXPECT_TRUE(out == "precious" || out == result) << "run " << i << ": OUT holds " << out.size() << " bytes";
    EXPECT_EQ(ReadFile(dir_ / "link.yc"), out);
    EXPECT_TRUE(NoTemporaryFile()) << "run " << i;
    completed += out == result;
  }
  std::printf("%d of 12 interrupted runs left OUT complete, the others as it was\n", completed);
}

// True once process `pid` holds a temporary file for OUT in `dir`: a hidden
// name, or a file without one (O_TMPFILE, which /proc shows as "(deleted)").
bool HoldsTemporary(pid_t pid, const fs::path& dir) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.starts_with(dir.string() + "/") &&
        (target.find(".out.yc.tmp-") != std::string::npos || target.ends_with(" (deleted)"))) {
      return true;
    }
  }
  return false;
}

// Signals arrive while the tool waits for more of a stream; OUT stays as it
// was, no temporary file stays, and the tool ends by the signal. SIGKILL,
// which no handler sees, too, where the file system makes files without a
// name.
TEST_F(OutputTest, SignalsRemoveTheTemporaryFile) {
  const int unnamed = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (unnamed >= 0) ::close(unnamed);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    if (signal == SIGKILL && unnamed < 0) {
      std::printf("skipped SIGKILL: the test folder's file system makes no file without a name (O_TMPFILE)\n");
      continue;
    }
    WriteFile(dir_ / "out.yc", "precious");
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> args = {TOVRANGEL_TOOL, "--size", "4x3", "--format", "yc", "-", "out.yc"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, TOVRANGEL_TOOL, &actions, &attributes, argv.data(), environ), 0);
    ::close(pipe_fds[0]);
    const std::string frame = ReadFile(dir_ / "in.yc").substr(0, 72);
    ASSERT_EQ(::write(pipe_fds[1], frame.data(), frame.size()), 72);

    bool temporary = false;
    for (int i = 0; i < 200 && !temporary; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      temporary = HoldsTemporary(pid, dir_);
    }
    EXPECT_TRUE(temporary) << "no temporary file appeared";
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipe_fds[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    EXPECT_EQ(ReadFile(dir_ / "out.yc"), "precious");
    EXPECT_TRUE(OnlyFiles({"in.yc", "out.yc", "stderr.txt"})) << "a temporary file was left behind";
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
}

}  // namespace
}  // namespace tovrangel

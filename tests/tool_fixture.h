// Runs the built tovrangel program as a user would, in a folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "conversion/yc_pixel.h"
#include "tests/pixel_corpus.h"

namespace tovrangel {

namespace fs = std::filesystem;

inline constexpr const char* kFfmpeg = "ffmpeg -hide_banner -loglevel error -nostdin -y ";

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

inline void WriteFile(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

inline std::string Bytes(const std::vector<YcPixel>& pixels) {
  return std::string(reinterpret_cast<const char*>(pixels.data()), pixels.size() * sizeof(YcPixel));
}

// 16-bit samples as the bytes of a raw file, and back (little-endian hosts).
inline std::string Bytes(const std::vector<uint16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(uint16_t));
}

inline std::vector<uint16_t> Samples16(const std::string& bytes) {
  std::vector<uint16_t> samples(bytes.size() / sizeof(uint16_t));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(uint16_t));
  return samples;
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tovrangel-tool-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteFile(dir_ / "stderr.txt", "");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the tool in the test's directory, under `wrapper` if one is given
  // (a command that runs the command after it); returns its exit status.
  int Run(const std::string& args, const std::string& wrapper = "") {
    const std::string command =
        "cd '" + dir_.string() + "' && " + wrapper + " '" TOVRANGEL_TOOL "' " + args + " 2>stderr.txt";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Stderr() { return ReadFile(dir_ / "stderr.txt"); }

  // Runs a shell command in the test's folder and returns its standard output;
  // the test fails if the command does.
  std::string Shell(const std::string& command) {
    std::FILE* pipe = ::popen(("cd '" + dir_.string() + "' && " + command).c_str(), "r");
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return output;
  }
  std::size_t FilesInDir() { return std::distance(fs::directory_iterator(dir_), fs::directory_iterator()); }

  // Runs the tool on bad input: it must fail with `message` in a one-line
  // error, leave the existing file `out` as it was, and leave no file behind.
  // Returns the exit status.
  int ExpectCleanFailure(const std::string& args, const std::string& message, const std::string& out) {
    WriteFile(dir_ / out, "precious");
    const std::size_t files = FilesInDir();
    const int status = Run(args);
    EXPECT_NE(status, 0) << args;
    const std::string error = Stderr();
    EXPECT_NE(error.find(message), std::string::npos) << args << "\n" << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << args << "\n" << error;
    EXPECT_EQ(ReadFile(dir_ / out), "precious") << args;
    EXPECT_EQ(FilesInDir(), files) << args << ": a temporary file was left behind";
    return status;
  }

  // A cgroup v1 memory group of its own under the process's, limited to
  // `limit`; empty where the machine lets the test make none (it needs root
  // and a v1 memory hierarchy at /sys/fs/cgroup/memory).
  std::string CgroupV1Group(const std::string& limit) {
    std::ifstream cgroups("/proc/self/cgroup");
    std::string path;
    for (std::string line; std::getline(cgroups, line);) {
      if (line.find(":memory:") != std::string::npos) path = line.substr(line.find(":memory:") + 8);
    }
    const std::string group = "/sys/fs/cgroup/memory" + path + "/tovrangel-test-" + std::to_string(::getpid());
    if (path.empty() || ::mkdir(group.c_str(), 0755) != 0) return "";
    std::ofstream(group + "/memory.limit_in_bytes") << limit;
    return group;
  }

  fs::path dir_;
};

}  // namespace tovrangel

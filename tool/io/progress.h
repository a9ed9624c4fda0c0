// A progress line on standard error: frames done and frames a second, and
// with a known total also percent done and time left, brought up to date four
// times a second. Shown only when standard error is a terminal and the user
// did not ask for quiet.
#pragma once

#include <chrono>
#include <cstdint>

namespace tovrangel::tool {

class Progress {
 public:
  // `total_frames` is 0 when unknown.
  Progress(bool enabled, int64_t total_frames);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  static bool StderrIsTerminal();

  void FrameDone();

 private:
  void Print(bool final);

  bool enabled_;
  int64_t total_;
  int64_t done_ = 0;
  bool printed_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_ = start_;
};

}  // namespace tovrangel::tool

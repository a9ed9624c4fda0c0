// The command line: what the user asked for, parsed and checked.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "tool/formats/video_options.h"

namespace tovrangel::tool {

struct Options {
  std::string in;
  std::string out;
  std::string size;    // --size, as given; empty for none
  std::string format;  // --format, as given; empty for none
  int threads = 1;
  bool quiet = false;
  bool host_pixel = false;
  VideoOptions video;
  bool video_options = false;         // --codec, --chroma, --depth, --crf or --preset given
  std::optional<std::string> demo;  // the demo's folder, for `tovrangel demo`
};

// Parses the command line into `options`. Returns the exit status where
// parsing ends the run (--help, --version, a malformed option), else nothing.
std::optional<int> ParseCommandLine(int argc, char** argv, Options& options);

// The number --threads gives, from 1 to 1024; throws naming what is wrong.
int ParseThreads(const std::string& text);

// The bytes --memory gives: a whole number with K, M, G or T for powers of
// 1024 (2G, 512M), at least 1M; throws naming what is wrong.
std::size_t ParseMemory(const std::string& text);

}  // namespace tovrangel::tool

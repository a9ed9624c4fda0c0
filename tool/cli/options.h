// The command line: what the user asked for, parsed and checked.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tool/formats/cube/cube_file.h"
#include "tool/formats/video_options.h"

namespace tovrangel::tool {

// `tovrangel batch`: many inputs, each converted into one folder.
struct BatchOptions {
  std::string out_dir;
  std::string ext;   // --ext, with its dot; empty: each input's own extension
  std::string list;  // --list FILE, one input a line; empty for none
  int shard = 0;     // --shard K/N: the inputs whose position in the list is K modulo N
  int shards = 1;    // N; 1: no shard
  std::vector<std::string> inputs;  // the arguments, after the list's
};

// `tovrangel lut`: the curves as a .cube LUT.
struct LutOptions {
  CubeLut lut;
  std::string out;
};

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
  std::string report;                // --report FILE; empty for none
  std::optional<BatchOptions> batch;  // for `tovrangel batch`
  std::optional<std::string> joined;  // the batch folder of `tovrangel report DIR`
  std::optional<LutOptions> lut;      // for `tovrangel lut`
};

// Parses the command line into `options`. Returns the exit status where
// parsing ends the run (--help, --version, a malformed option), else nothing.
std::optional<int> ParseCommandLine(int argc, char** argv, Options& options);

// K and N of --shard K/N: whole numbers, N from 1 and K from 0 to N - 1;
// throws naming what is wrong, an empty value (an unset variable) too.
void ParseShard(const std::string& text, int& shard, int& shards);

// The number --threads gives, from 1 to 1024; throws naming what is wrong.
int ParseThreads(const std::string& text);

// The bytes --memory gives: a whole number with K, M, G or T for powers of
// 1024 (2G, 512M), at least 1M; throws naming what is wrong.
std::size_t ParseMemory(const std::string& text);

}  // namespace tovrangel::tool

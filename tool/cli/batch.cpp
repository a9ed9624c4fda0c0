// `tovrangel batch`: many inputs into one folder, each converted as a single
// run converts it, one after the other on one pool of threads.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tool/cli/commands.h"
#include "tool/cli/messages.h"
#include "tool/io/failure.h"
#include "tool/io/progress.h"

namespace tovrangel::tool {
namespace {

namespace fs = std::filesystem;

// Every input, the list's lines (empty ones left out) before the arguments,
// read the same way on every node.
std::vector<std::string> Inputs(const BatchOptions& batch) {
  std::vector<std::string> inputs;
  if (!batch.list.empty()) {
    std::ifstream list(batch.list);
    if (!list) {
      throw Failure(FailureClass::kInput, "cannot read the list '" + batch.list + "': " + std::strerror(errno));
    }
    for (std::string line; std::getline(list, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) inputs.push_back(line);
    }
    if (list.bad()) throw Failure(FailureClass::kInput, "cannot read the list '" + batch.list + "'");
  }
  inputs.insert(inputs.end(), batch.inputs.begin(), batch.inputs.end());
  if (inputs.empty()) {
    throw Failure(FailureClass::kUsage, "a batch needs inputs: give them as arguments or --list FILE");
  }
  return inputs;
}

// Where each input goes: --out-dir, IN's name, --ext or IN's own extension.
// Every input's, not only the shard's, so that every shard refuses the same
// list: two inputs for one output, or an input for itself.
std::vector<std::string> Outputs(const BatchOptions& batch, const std::vector<std::string>& inputs) {
  std::vector<std::string> outputs;
  std::map<std::string, std::size_t> taken;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const fs::path in(inputs[i]);
    if (inputs[i] == "-" || !in.has_filename()) {
      throw Failure(FailureClass::kUsage, "a batch takes files with names, not '" + inputs[i] + "'");
    }
    fs::path name = in.filename();
    if (!batch.ext.empty()) name.replace_extension(batch.ext);
    const std::string out = (fs::path(batch.out_dir) / name).lexically_normal().string();
    if (const auto [at, added] = taken.emplace(out, i); !added) {
      throw Failure(FailureClass::kUsage, "'" + inputs[at->second] + "' and '" + inputs[i] +
                                              "' would both be written to '" + out + "': give them other names");
    }
    std::error_code in_error, out_error;
    const fs::path in_path = fs::weakly_canonical(in, in_error);
    if (!in_error && in_path == fs::weakly_canonical(out, out_error) && !out_error) {
      throw Failure(FailureClass::kUsage,
                    "'" + inputs[i] + "' would be written over itself: give another --out-dir or --ext");
    }
    outputs.push_back(out);
  }
  return outputs;
}

// True when `path` names anything, a dangling symbolic link included.
bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

int RunBatch(const Options& options) {
  const BatchOptions& batch = *options.batch;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::optional<Report> report;
  std::optional<ThreadPool> pool;
  try {
    inputs = Inputs(batch);
    outputs = Outputs(batch, inputs);
    std::error_code error;
    if (!fs::create_directories(batch.out_dir, error) && error) {
      throw Failure(FailureClass::kOutput, "cannot make the folder '" + batch.out_dir + "': " + error.message());
    }
    report.emplace(options.report);
    pool.emplace(options.threads);
  } catch (const Failure& e) {
    return Fail(e.Class(), e.what());
  } catch (const std::exception& e) {
    return Fail(ClassOf(std::current_exception()), e.what());
  }

  std::vector<std::size_t> mine;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (i % static_cast<std::size_t>(batch.shards) == static_cast<std::size_t>(batch.shard % batch.shards)) {
      mine.push_back(i);
    }
  }
  const bool progress = !options.quiet && Progress::StderrIsTerminal();
  int status = 0;
  std::size_t converted = 0, skipped = 0, failed = 0;
  for (std::size_t n = 0; n < mine.size(); ++n) {
    const std::string& in = inputs[mine[n]];
    const std::string& out = outputs[mine[n]];
    if (progress) {
      const std::string done = std::to_string(n + 1) + "/" + std::to_string(mine.size());
      Say(done + ": " + std::to_string(converted) + " converted, " + std::to_string(skipped) + " skipped, " +
          std::to_string(failed) + " failed; now '" + in + "'");
    }
    ReportEntry entry;
    if (Exists(out)) {
      entry.in = in;
      entry.out = out;
      entry.status = "skipped";
      Say("skipped '" + in + "': '" + out + "' exists");
      ++skipped;
    } else {
      entry = ConvertOne(options, in, out, *pool);
      if (entry.failure) {
        status = std::max(status, static_cast<int>(*entry.failure));
        ++failed;
      } else {
        Say("converted '" + in + "' to '" + out + "'");
        ++converted;
      }
    }
    try {
      report->Add(entry);
    } catch (const std::exception& e) {
      return Fail(FailureClass::kOutput, e.what());
    }
  }
  try {
    report->Finish();
  } catch (const std::exception& e) {
    return Fail(FailureClass::kOutput, e.what());
  }
  Say("batch: " + std::to_string(converted) + " converted, " + std::to_string(skipped) + " skipped, " +
      std::to_string(failed) + " failed, of " + std::to_string(mine.size()) +
      (batch.shards > 1 ? " in shard " + std::to_string(batch.shard % batch.shards) + "/" + std::to_string(batch.shards)
                        : ""));
  return status;
}

}  // namespace tovrangel::tool

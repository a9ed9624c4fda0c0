#include "tool/cli/batch_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "tool/io/failure.h"
#include "tool/io/input.h"

namespace tovrangel::tool {
namespace {

namespace fs = std::filesystem;

// The longest path the system opens, without its terminating NUL.
constexpr std::size_t kMaxPath = PATH_MAX - 1;

// The list's lines, empty ones left out, a CR before the newline dropped. A
// line longer than any path or holding a NUL byte is refused at once, so that
// a file that is no list (a video, /dev/zero) ends the run in one line instead
// of filling memory.
std::vector<std::string> ListLines(const std::string& list) {
  const std::string name = "the list '" + list + "'";
  std::vector<std::string> lines;
  std::string line;
  std::size_t number = 1;
  try {
    Input in(list);
    char buffer[1 << 16];
    for (std::size_t n; (n = in.Read(buffer, sizeof buffer)) > 0;) {
      for (const char c : std::string_view(buffer, n)) {
        if (c == '\n') {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          if (!line.empty()) lines.push_back(std::move(line));
          line.clear();
          ++number;
          continue;
        }
        const std::string where = "line " + std::to_string(number) + " of " + name;
        if (c == '\0') {
          throw Failure(FailureClass::kInput,
                        where + " holds a NUL byte, which no path holds: --list takes a file of paths, one a line");
        }
        if (line.size() == kMaxPath) {
          throw Failure(FailureClass::kInput, where + " is longer than any path (" + std::to_string(kMaxPath) +
                                                  " bytes): --list takes a file of paths, one a line");
        }
        line += c;
      }
    }
  } catch (const Failure&) {
    throw;
  } catch (const std::exception& e) {
    throw Failure(FailureClass::kInput, std::string(e.what()) + " (" + name + ")");
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// `path` absolute, with the links of its existing part followed.
fs::path Canonical(const std::string& path) {
  const fs::path absolute = fs::absolute(path).lexically_normal();
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(absolute, error);
  return error ? absolute : canonical;
}

bool Inside(const fs::path& folder, const fs::path& path) {
  const auto [end, at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

// An input that names no file: its output would be a folder.
bool NamesNoFile(const std::string& in) {
  const fs::path path(in);
  return !path.has_filename() || path.filename() == "." || path.filename() == "..";
}

}  // namespace

BatchPlan PlanBatch(const BatchOptions& batch) {
  std::vector<std::string> inputs;
  if (!batch.list.empty()) inputs = ListLines(batch.list);
  inputs.insert(inputs.end(), batch.inputs.begin(), batch.inputs.end());
  if (inputs.empty()) {
    throw Failure(FailureClass::kUsage, "a batch needs inputs: give them as arguments or --list FILE");
  }

  BatchPlan plan;
  plan.folder = (fs::path(batch.out_dir) / kBatchFolder).lexically_normal().string();
  const fs::path folder = Canonical(plan.folder);
  const fs::path list = batch.list.empty() || batch.list == "-" ? fs::path() : Canonical(batch.list);
  if (!list.empty() && Inside(folder, list)) {
    throw Failure(FailureClass::kUsage, "the list '" + batch.list + "' is in '" + plan.folder +
                                            "', where the batch keeps its claims and records: move it");
  }
  // Every input's output, not only the shard's, so that every shard refuses
  // the same list alike.
  std::vector<BatchItem> items;
  std::map<std::string, std::size_t> taken;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    BatchItem item{inputs[i], "", std::nullopt};
    if (inputs[i] == "-") throw Failure(FailureClass::kUsage, "a batch takes files with names, not '-'");
    const fs::path in_path = Canonical(inputs[i]);
    if (Inside(folder, in_path)) {
      throw Failure(FailureClass::kUsage,
                    "'" + inputs[i] + "' is in '" + plan.folder + "', where the batch keeps its claims and records");
    }
    if (!NamesNoFile(inputs[i])) {
      fs::path name = fs::path(inputs[i]).filename();
      if (!batch.ext.empty()) name.replace_extension(batch.ext);
      item.out = (fs::path(batch.out_dir) / name).lexically_normal().string();
      if (const auto [at, added] = taken.emplace(item.out, i); !added) {
        throw Failure(FailureClass::kUsage, "'" + inputs[at->second] + "' and '" + inputs[i] +
                                                "' would both be written to '" + item.out + "': give them other names");
      }
      const fs::path out_path = Canonical(item.out);
      if (out_path == in_path) {
        throw Failure(FailureClass::kUsage,
                      "'" + inputs[i] + "' would be written over itself: give another --out-dir or --ext");
      }
      if (out_path == folder) {
        throw Failure(FailureClass::kUsage, "'" + inputs[i] + "' would be written over '" + plan.folder +
                                                "', where the batch keeps its claims and records: rename it");
      }
      if (out_path == list) {
        throw Failure(FailureClass::kUsage,
                      "'" + inputs[i] + "' would be written over the list '" + batch.list + "': move the list");
      }
    }
    struct stat info {};
    if (::stat(inputs[i].c_str(), &info) == 0 && S_ISREG(info.st_mode)) item.bytes = info.st_size;
    if (i % static_cast<std::size_t>(batch.shards) == static_cast<std::size_t>(batch.shard)) {
      items.push_back(std::move(item));
    }
  }
  // Larger files first, so that a long film does not start last and finish
  // alone; equal sizes and unknown ones keep the list's order.
  std::stable_sort(items.begin(), items.end(), [](const BatchItem& a, const BatchItem& b) {
    return a.bytes.has_value() && (!b.bytes.has_value() || *a.bytes > *b.bytes);
  });
  plan.items = std::move(items);
  return plan;
}

}  // namespace tovrangel::tool

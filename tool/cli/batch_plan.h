// What a batch works on, made the same way by every worker on every node
// before any work: the inputs, where each goes, and the order to take them in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tool/cli/options.h"

namespace tovrangel::tool {

// The folder in --out-dir where workers keep their claims and records.
inline constexpr char kBatchFolder[] = ".tovrangel";

struct BatchItem {
  std::string in;
  std::string out;                // "" for an input that names no file: ".", "..", "dir/"
  std::optional<uint64_t> bytes;  // a regular file's size
};

struct BatchPlan {
  std::string folder;            // --out-dir's kBatchFolder
  std::vector<BatchItem> items;  // the shard's, or every input; larger files first
};

// Reads the list and the arguments, maps each input to its output and orders
// them, larger files first where sizes are known (then the rest in the list's
// order); refuses, before anything runs, a list that is not one (a line longer
// than a path, a NUL byte), two inputs for one output, an input for itself,
// and an input, the list or an output in the batch's own folder. Throws a
// Failure naming what is wrong.
BatchPlan PlanBatch(const BatchOptions& batch);

}  // namespace tovrangel::tool

// Times ProcessFrame on 1920x1080 frames on each path the module takes here.
#pragma once

#include <vector>

#include "conversion/convert_path.h"
#include "host/module.h"

namespace tovrangel::host {

struct PathTime {
  ConvertPath path;
  double seconds;   // median over the rounds
  double vs_plain;  // median of the ratios to the plain path in the same round
};

// Each path in turn, round after round, so that every path sees the same
// state of the machine.
std::vector<PathTime> TimePaths(const Module& module, int rounds);

// Prints TimePaths as a table.
int Bench(const Module& module, int rounds);

}  // namespace tovrangel::host

// The tool's commands: convert IN to OUT, whatever IN is, many files at once,
// or make the demo.
#pragma once

#include <string>

#include "tool/cli/options.h"
#include "tool/cli/report.h"
#include "tool/pipeline/thread_pool.h"

namespace tovrangel::tool {

// Runs what `options` asks for; returns the exit status. Errors are reported
// as one line each, notes once the result is complete.
int RunCommand(const Options& options);

// Converts `in` to `out` as `options` ask, on `pool`: prints the error or the
// notes, and returns what became of it, timed.
ReportEntry ConvertOne(const Options& options, const std::string& in, const std::string& out, ThreadPool& pool);

// `tovrangel batch` (batch.cpp); returns the exit status.
int RunBatch(const Options& options);

// `tovrangel report DIR` (joined_report.cpp): the records of the batch that
// wrote into DIR, one line an input on standard output; returns the exit
// status.
int RunReport(const std::string& dir);

}  // namespace tovrangel::tool

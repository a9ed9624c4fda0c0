// The report a workflow reads: one JSON object a file, one a line, written
// whole or not at all like OUT. A report grows as files finish, so that one
// interrupted by SIGINT, SIGTERM or SIGHUP still holds every finished file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tool/formats/conversion_result.h"
#include "tool/io/failure.h"
#include "tool/io/output_file.h"

namespace tovrangel::tool {

// What became of one file.
struct ReportEntry {
  std::string in;
  std::string out;
  const char* status = "converted";     // "converted", "skipped" or "failed"
  std::optional<FailureClass> failure;  // with its message, where it failed
  std::string message;
  ConversionResult result;
  double seconds = 0;
  int64_t peak_memory = 0;  // bytes of the process's peak resident memory while converting it
};

// The entry as its line of the report, with the newline.
std::string ReportLine(const ReportEntry& entry);

class Report {
 public:
  // Opens the report at `path` ("-" for standard output), none for "";
  // throws a Failure of the output's class where it cannot be written.
  explicit Report(const std::string& path);
  void Add(const ReportEntry& entry);
  // Makes the report hold every entry added.
  void Finish();

 private:
  std::unique_ptr<OutputFile> out_;
};

// The process's peak resident memory from now on, as far as the system can
// start it afresh (where it cannot, since the process started), and in bytes.
void ResetPeakMemory();
int64_t PeakMemory();

}  // namespace tovrangel::tool

// The report a workflow reads: one JSON object a file, one a line. A single
// run's report is written whole or not at all like OUT, and grows as files
// finish, so that one interrupted by SIGINT, SIGTERM or SIGHUP still holds
// every finished file. A batch's workers each append to a record of their own
// that nothing else writes (WorkerRecord), which `tovrangel report` joins.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tool/formats/conversion_result.h"
#include "tool/io/failure.h"
#include "tool/io/output_file.h"
#include "tool/io/posix_io.h"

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
  std::chrono::system_clock::time_point finished = std::chrono::system_clock::now();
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

// A batch worker's record: a file of its own in `folder`, named by the
// worker's start (UTC), host and process id, made with the first entry and
// only ever appended to, each line written whole and flushed to the disk
// before the next file starts; never one that exists.
class WorkerRecord {
 public:
  explicit WorkerRecord(std::string folder);
  void Add(const ReportEntry& entry);

 private:
  std::string folder_;
  std::string name_;
  FileDescriptor fd_;
};

// This machine's name, as reports give it.
const std::string& HostName();

// `time` as UTC in ISO 8601 with milliseconds: 2024-05-01T12:00:00.123Z.
std::string UtcText(std::chrono::system_clock::time_point time);

// The process's peak resident memory from now on, as far as the system can
// start it afresh (where it cannot, since the process started), and in bytes.
void ResetPeakMemory();
int64_t PeakMemory();

}  // namespace tovrangel::tool

#include "tool/cli/report.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "tool/io/escape.h"

namespace tovrangel::tool {
namespace {

std::string Quoted(const std::string& text) {
  std::string quoted(1, '"');
  quoted += EscapeJson(text);
  quoted += '"';
  return quoted;
}

}  // namespace

std::string ReportLine(const ReportEntry& entry) {
  const ConversionResult& r = entry.result;
  std::string notes;
  for (const std::string& note : r.notes) {
    if (!notes.empty()) notes += ',';
    notes += Quoted(note);
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", entry.seconds);
  return "{\"in\":" + Quoted(entry.in) + ",\"out\":" + Quoted(entry.out) + ",\"status\":\"" + entry.status +
         "\",\"class\":" + (entry.failure ? Quoted(FailureClassName(*entry.failure)) : "null") +
         ",\"message\":" + (entry.failure ? Quoted(entry.message) : "null") +
         ",\"frames\":" + std::to_string(r.frames) + ",\"codec\":" + (r.codec.empty() ? "null" : Quoted(r.codec)) +
         ",\"format\":" + (r.format.empty() ? "null" : Quoted(r.format)) + ",\"notes\":[" + notes +
         "],\"clipped\":" + std::to_string(r.clipped) + ",\"seconds\":" + seconds +
         ",\"peak_memory\":" + std::to_string(entry.peak_memory) + "}\n";
}

Report::Report(const std::string& path) {
  if (path.empty()) return;
  out_ = std::make_unique<OutputFile>(path);
  out_->KeepOnInterrupt();
}

void Report::Add(const ReportEntry& entry) {
  if (!out_) return;
  const std::string line = ReportLine(entry);
  out_->WriteWhole(line.data(), line.size());
}

void Report::Finish() {
  if (out_) out_->Commit();
}

void ResetPeakMemory() {
  // "5" starts the peak anew at what the process holds now (Linux 4.0).
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, "5", 1);
  ::close(fd);
}

int64_t PeakMemory() {
  // The peak since the last reset; getrusage's holds since the process started.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) << 10;
  }
  struct rusage usage {};
  return ::getrusage(RUSAGE_SELF, &usage) == 0 ? int64_t{usage.ru_maxrss} << 10 : 0;
}

}  // namespace tovrangel::tool

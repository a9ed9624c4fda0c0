/*
 * Turns each file's outcome into one JSON line and writes it either to a single run's report or to
 * a batch worker's own record, stamping each line with the host name, process id and finish time
 * in UTC. A Report opens its output only for a nonempty path, and Finish must follow the Adds for
 * the report to hold them. A WorkerRecord creates its file only on its first Add. PeakMemory reads
 * the peak since the last ResetPeakMemory, where the kernel allows a reset.
 */
#include "tool/cli/report.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <utility>

#include "tool/io/escape.h"
#include "tool/io/interrupt_cleanup.h"

namespace tovrangel::tool {
namespace {

std::string Quoted(const std::string& text) {
  std::string quoted(1, '"');
  quoted += EscapeJson(text);
  quoted += '"';
  return quoted;
}

}  // namespace

// Values an entry lacks are written as JSON null, not as empty strings: class and message only
// when failure is set, codec and format only when nonempty. Notes become a comma-joined array, so
// notes a and b give ["a","b"]. Status is inserted as it stands, unescaped.
std::string ReportLine(const ReportEntry& entry) {
  const ConversionResult& r = entry.result;
  std::string notes;
  for (const std::string& note : r.notes) {
    if (!notes.empty()) notes += ',';
    notes += Quoted(note);
  }
  char seconds[32];
  // Three decimals, so 1.23456 seconds is written as 1.235.
  std::snprintf(seconds, sizeof seconds, "%.3f", entry.seconds);
  return "{\"in\":" + Quoted(entry.in) + ",\"out\":" + Quoted(entry.out) + ",\"status\":\"" + entry.status +
         "\",\"class\":" + (entry.failure ? Quoted(FailureClassName(*entry.failure)) : "null") +
         ",\"message\":" + (entry.failure ? Quoted(entry.message) : "null") +
         ",\"frames\":" + std::to_string(r.frames) + ",\"codec\":" + (r.codec.empty() ? "null" : Quoted(r.codec)) +
         ",\"format\":" + (r.format.empty() ? "null" : Quoted(r.format)) + ",\"notes\":[" + notes +
         "],\"clipped\":" + std::to_string(r.clipped) + ",\"seconds\":" + seconds +
         ",\"peak_memory\":" + std::to_string(entry.peak_memory) + ",\"finished\":\"" + UtcText(entry.finished) +
         "\",\"host\":" + Quoted(HostName()) + ",\"pid\":" + std::to_string(::getpid()) + "}\n";
}

const std::string& HostName() {
  // Computed once, on the first call. The zeroed buffer and the size minus one keep the name
  // terminated even when it is truncated; a failing gethostname gives "localhost".
  static const std::string name = [] {
    char buffer[HOST_NAME_MAX + 1] = {};
    return ::gethostname(buffer, sizeof buffer - 1) == 0 ? std::string(buffer) : std::string("localhost");
  }();
  return name;
}

std::string UtcText(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(milliseconds));
  return text;
}

WorkerRecord::WorkerRecord(std::string folder) : folder_(std::move(folder)) {
  // 20240501T120000Z-node7-4242: sorted by start, one name a process.
  std::string start = UtcText(std::chrono::system_clock::now());
  // Strips the dashes and colons from the UtcText form; the next line cuts it at the dot, which
  // drops the milliseconds, and puts the Z back.
  std::erase_if(start, [](char c) { return c == '-' || c == ':'; });
  name_ = start.substr(0, start.find('.')) + "Z-" + HostName() + "-" + std::to_string(::getpid());
}

void WorkerRecord::Add(const ReportEntry& entry) {
  const std::string line = ReportLine(entry);
  const InterruptHold hold;  // a signal finds the record ending after a whole line
  // Tries the plain name, then .1, .2 and so on while open fails with EEXIST; O_EXCL keeps any
  // existing file from being reused. fd_ stays open afterwards, so later Adds skip this loop.
  for (int n = 0; !fd_.Valid(); ++n) {
    // A process of the same id on this host that started in the same second
    // before (a container's pid 1) has its own name.
    const std::string path = folder_ + "/" + name_ + (n > 0 ? "." + std::to_string(n) : "") + ".jsonl";
    fd_ = FileDescriptor(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd_.Valid() && errno != EEXIST) {
      throw Failure(FailureClass::kOutput, "cannot write the batch's record '" + path + "': " + std::strerror(errno));
    }
  }
  // fdatasync after every line puts each entry on the disk before the next file starts; errno from
  // whichever call failed goes into the message.
  if (!WriteFully(fd_.Get(), line.data(), line.size()) || ::fdatasync(fd_.Get()) != 0) {
    throw Failure(FailureClass::kOutput,
                  "cannot write the batch's record in '" + folder_ + "': " + std::strerror(errno));
  }
}

Report::Report(const std::string& path) {
  if (path.empty()) return;
  out_ = std::make_unique<OutputFile>(path);
  // Kept when the run is interrupted, so the lines already written survive a signal.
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
  // Without this file the peak cannot be reset, and PeakMemory then reports the peak since the
  // process started; the result of the write is ignored.
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, "5", 1);
  ::close(fd);
}

int64_t PeakMemory() {
  // The peak since the last reset; getrusage's holds since the process started.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // VmHWM is given in kB, and the shift by 10 makes it bytes: "VmHWM:  2048 kB" gives 2048 << 10
    // = 2097152. stoll skips the leading spaces and stops at " kB".
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) << 10;
  }
  struct rusage usage {};
  // On Linux ru_maxrss is in kilobytes and covers the whole process lifetime; 0 if getrusage fails
  // too.
  return ::getrusage(RUSAGE_SELF, &usage) == 0 ? int64_t{usage.ru_maxrss} << 10 : 0;
}

}  // namespace tovrangel::tool

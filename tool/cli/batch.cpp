// `tovrangel batch`: a worker that converts each input into one folder, as a
// single run converts it, one after the other on one pool of threads. Any
// number of workers, on one machine or many, may work on one list at once:
// each claims an input before converting it (tool/io/claim.h), so that no two
// convert one file, and goes on until no input is left that no live worker
// holds. What each did goes to a record of its own (WorkerRecord).
//
// A claim's line says what became of its input: "converting" (while held, or
// when its worker ended in the middle), "converted", "skipped" (its output
// was there, made by no worker) or "failed", with the time, host and process
// of the worker and the failure's class. A failure is not tried again
// by workers that were running when it happened, so that one batch tries a
// bad file once, and is by those that start after it, such as a resubmitted
// job, since what failed may have been mended.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tool/cli/batch_plan.h"
#include "tool/cli/commands.h"
#include "tool/cli/messages.h"
#include "tool/io/claim.h"
#include "tool/io/failure.h"
#include "tool/io/output_file.h"
#include "tool/io/posix_io.h"
#include "tool/io/progress.h"

namespace tovrangel::tool {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// How often a worker with nothing left to take looks again at the inputs that
// others hold, to take one whose worker ended without finishing it.
constexpr std::chrono::seconds kWatchInterval{1};

// A claim's line: STATUS NANOSECONDS HOST PID [CLASS].
struct ClaimState {
  std::string status;  // "converting", "converted", "skipped", "failed"; "" for none yet
  int64_t time = 0;    // nanoseconds since 1970, by the writer's clock
  std::string host;
  long pid = 0;
  int failure = 0;
};

int64_t Nanoseconds(Clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

ClaimState ParseState(const std::string& line) {
  ClaimState state;
  std::istringstream fields(line);
  fields >> state.status >> state.time >> state.host >> state.pid >> state.failure;
  return fields || fields.eof() ? state : ClaimState{};
}

std::string StateLine(const char* status, const ReportEntry& entry) {
  return std::string(status) + " " + std::to_string(Nanoseconds(entry.finished)) + " " + HostName() + " " +
         std::to_string(::getpid()) + (entry.failure ? " " + std::to_string(static_cast<int>(*entry.failure)) : "");
}

// True when `path` names anything, a dangling symbolic link included. Looked
// up through its folder opened afresh, which a network file system
// revalidates, so that an output another machine has just renamed into place
// is seen.
bool Exists(const std::string& path) {
  const fs::path file(path);
  const std::string folder = file.has_parent_path() ? file.parent_path().string() : ".";
  const FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (!dir.Valid()) return ::lstat(path.c_str(), &info) == 0;
  return ::fstatat(dir.Get(), file.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

class Worker {
 public:
  Worker(const Options& options, const BatchPlan& plan, ThreadPool& pool)
      : options_(options),
        plan_(plan),
        pool_(pool),
        claims_(plan.folder + "/claims"),
        record_(plan.folder + "/reports"),
        watch_(plan.folder + "/watch") {}

  int Run();

 private:
  enum class Visit { kSettled, kHeld };
  Visit Take(const BatchItem& item);
  void Convert(const BatchItem& item, Claim* claim, const std::string& before);

  const Options& options_;
  const BatchPlan& plan_;
  ThreadPool& pool_;
  std::string claims_;
  WorkerRecord record_;
  Claim watch_;
  bool watching_ = false;
  const int64_t start_ = Nanoseconds(Clock::now());
  bool progress_ = !options_.quiet && Progress::StderrIsTerminal();
  int status_ = 0;
  std::size_t converted_ = 0, skipped_ = 0, failed_ = 0, done_elsewhere_ = 0, failed_elsewhere_ = 0;
};

int Worker::Run() {
  std::vector<const BatchItem*> left;
  for (const BatchItem& item : plan_.items) left.push_back(&item);
  for (;;) {
    std::vector<const BatchItem*> held;
    for (const BatchItem* item : left) {
      if (Take(*item) == Visit::kHeld) held.push_back(item);
    }
    left = std::move(held);
    if (left.empty()) break;
    // One worker of those with nothing left stays to take over the inputs of
    // a worker that ends without finishing them; the others end here.
    if (!watching_ && !(watching_ = watch_.TryTake())) break;
    std::this_thread::sleep_for(kWatchInterval);
  }
  const std::size_t total = plan_.items.size();
  const BatchOptions& batch = *options_.batch;
  std::string summary = "batch: " + std::to_string(converted_) + " converted, " + std::to_string(skipped_) +
                        " skipped, " + std::to_string(failed_) + " failed";
  if (done_elsewhere_ > 0) summary += "; " + std::to_string(done_elsewhere_) + " done already";
  if (failed_elsewhere_ > 0) summary += "; " + std::to_string(failed_elsewhere_) + " failed in another batch meanwhile";
  if (!left.empty()) summary += "; " + std::to_string(left.size()) + " in another batch's hands";
  summary += "; of " + std::to_string(total) +
             (batch.shards > 1 ? " in shard " + std::to_string(batch.shard) + "/" + std::to_string(batch.shards) : "");
  Say(summary);
  return status_;
}

Worker::Visit Worker::Take(const BatchItem& item) {
  // An input that names no file has no output to claim: it fails, as a
  // folder does, in every worker.
  if (item.out.empty()) {
    Convert(item, nullptr, "");
    return Visit::kSettled;
  }
  Claim claim(claims_ + "/" + fs::path(item.out).filename().string());
  if (!claim.TryTake()) return Visit::kHeld;
  const ClaimState state = ParseState(claim.State());
  if (Exists(item.out)) {
    if (state.status == "converted" || state.status == "skipped") {
      ++done_elsewhere_;
      return Visit::kSettled;
    }
    ReportEntry entry;
    entry.in = item.in;
    entry.out = item.out;
    entry.status = "skipped";
    Say("skipped '" + item.in + "': '" + item.out + "' exists");
    ++skipped_;
    record_.Add(entry);
    claim.SetState(StateLine("skipped", entry));
    return Visit::kSettled;
  }
  if (state.status == "failed" && state.time >= start_) {
    ++failed_elsewhere_;
    return Visit::kSettled;
  }
  Convert(item, &claim, state.status);
  return Visit::kSettled;
}

// `before` is what the claim said of the input.
void Worker::Convert(const BatchItem& item, Claim* claim, const std::string& before) {
  if (watching_) {
    // Another worker may watch while this one converts.
    watch_ = Claim(plan_.folder + "/watch");
    watching_ = false;
  }
  if (progress_) {
    Say(std::to_string(converted_) + " converted, " + std::to_string(skipped_) + " skipped, " +
        std::to_string(failed_) + " failed here; now '" + item.in + "'");
  }
  if (claim) {
    // A claim left saying "converting": its worker ended in the middle, and
    // where the file system could not keep its temporary file nameless, left
    // it beside the output.
    if (before == "converting") RemoveLeftTemporaries(item.out);
    ReportEntry started;
    claim->SetState(StateLine("converting", started));
  }
  // IN is opened before OUT, so that an input naming no file fails as a
  // folder does before its empty output is looked at.
  const ReportEntry entry = ConvertOne(options_, item.in, item.out, pool_);
  if (entry.failure) {
    status_ = std::max(status_, static_cast<int>(*entry.failure));
    ++failed_;
  } else {
    Say("converted '" + item.in + "' to '" + item.out + "'");
    ++converted_;
  }
  // The record first: a worker ended between the two leaves an output whose
  // claim says nothing, which the next worker records as skipped.
  record_.Add(entry);
  if (claim) claim->SetState(StateLine(entry.failure ? "failed" : "converted", entry));
}

}  // namespace

int RunBatch(const Options& options) {
  std::optional<BatchPlan> plan;
  std::optional<ThreadPool> pool;
  std::optional<Worker> worker;
  try {
    plan = PlanBatch(*options.batch);
    for (const std::string& folder : {options.batch->out_dir, plan->folder + "/claims", plan->folder + "/reports"}) {
      std::error_code error;
      if (!fs::create_directories(folder, error) && error) {
        throw Failure(FailureClass::kOutput, "cannot make the folder '" + folder + "': " + error.message());
      }
    }
    pool.emplace(options.threads);
    worker.emplace(options, *plan, *pool);
    if (const auto local = LocksStayOnThisMachine(plan->folder)) {
      Say("note: locks in '" + plan->folder + "' reach this machine alone (" + *local +
          "): workers on other machines may convert one file at once");
    }
    return worker->Run();
  } catch (const Failure& e) {
    return Fail(e.Class(), e.what());
  } catch (const std::exception& e) {
    return Fail(ClassOf(std::current_exception()), e.what());
  }
}

}  // namespace tovrangel::tool

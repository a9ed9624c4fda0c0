// A fixed set of worker threads running submitted tasks in order of submission.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tool/io/failure.h"

namespace tovrangel::tool {

// Starts a thread running `work`. A thread that cannot be made (too many
// threads, or too little memory for its stack) throws an error that says so.
template <class F>
std::jthread StartThread(F&& work) {
  try {
    return std::jthread(std::forward<F>(work));
  } catch (const std::system_error& e) {
    throw Failure(FailureClass::kMemory, "cannot start a thread: " + std::string(e.code().message()) +
                                             " (too little memory, or too many threads for this process; --threads "
                                             "sets fewer)");
  }
}

class ThreadPool {
 public:
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int Threads() const { return static_cast<int>(workers_.size()); }
  void Submit(std::function<void()> task);

 private:
  void Work(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::jthread> workers_;
};

// How `height` rows split into bands: `rows` rows a band, the last one
// possibly fewer, `count` bands. Computed in 64 bits, so that no height
// overflows it; `count` is at most a few bands a thread.
struct Bands {
  int32_t rows;
  int32_t count;
};
Bands SplitRows(int32_t height, int threads);

// Splits `height` rows into bands and submits `band(first_row, rows)` for each
// to the pool; `done` is counted down once per band, and must have been made
// with BandCount(height, pool) as its count.
int BandCount(int32_t height, const ThreadPool& pool);
void SubmitBands(ThreadPool& pool, int32_t height, std::latch& done,
                 const std::function<void(int32_t first_row, int32_t rows)>& band);

// The same, waiting until every band is done.
void RunBands(ThreadPool& pool, int32_t height, const std::function<void(int32_t first_row, int32_t rows)>& band);

}  // namespace tovrangel::tool

/*
 * A fixed set of jthreads take tasks from one deque under one mutex, waiting on a condition
 * variable that a stop request also wakes. SplitRows, SubmitBands and RunBands divide a height
 * into bands, submit one task per band and count a latch down as each finishes. A worker returns
 * only when stop is requested and the deque is empty, so destruction drains the queue before
 * joining.
 */
#include "tool/pipeline/thread_pool.h"

#include <algorithm>

namespace tovrangel::tool {
namespace {

// Several bands a thread, so that threads finishing early find more work.
constexpr int kBandsPerThread = 8;

}  // namespace

Bands SplitRows(int32_t height, int threads) {
  // No rows give no bands, so a latch of BandCount's count is already done.
  if (height <= 0) return {1, 0};
  const int64_t most = std::max<int64_t>(1, int64_t{threads} * kBandsPerThread);
  // With height 1080 and 4 threads, most is 32, rows is 34 and the count is 32, the last band 26
  // rows.
  const int64_t rows = (int64_t{height} + most - 1) / most;
  return {static_cast<int32_t>(rows), static_cast<int32_t>((height + rows - 1) / rows)};
}

ThreadPool::ThreadPool(int threads) {
  workers_.reserve(std::max(1, threads));
  for (int i = 0; i < std::max(1, threads); ++i) {
    workers_.push_back(StartThread([this](std::stop_token stop) { Work(stop); }));
  }
}

ThreadPool::~ThreadPool() {
  for (auto& worker : workers_) {
    worker.request_stop();
  }
  // jthread joins; every task submitted before is run first.
}

void ThreadPool::Submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void ThreadPool::Work(std::stop_token stop) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      // Returns when a task is queued or stop is requested, with the lock held either way.
      ready_.wait(lock, stop, [this] { return !tasks_.empty(); });
      if (tasks_.empty()) {
        return;  // stop requested and nothing left
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

int BandCount(int32_t height, const ThreadPool& pool) { return SplitRows(height, pool.Threads()).count; }

void SubmitBands(ThreadPool& pool, int32_t height, std::latch& done,
                 const std::function<void(int32_t first_row, int32_t rows)>& band) {
  const Bands bands = SplitRows(height, pool.Threads());
  for (int32_t i = 0; i < bands.count; ++i) {
    const int32_t first = static_cast<int32_t>(int64_t{i} * bands.rows);
    // Only the last band can be short.
    const int32_t rows = static_cast<int32_t>(std::min<int64_t>(bands.rows, int64_t{height} - first));
    // The band function is copied into every task; done is held by reference, so it must outlive
    // every task, as RunBands's wait ensures.
    pool.Submit([&done, band, first, rows] {
      band(first, rows);
      done.count_down();
    });
  }
}

void RunBands(ThreadPool& pool, int32_t height, const std::function<void(int32_t first_row, int32_t rows)>& band) {
  std::latch done(BandCount(height, pool));
  SubmitBands(pool, height, done, band);
  done.wait();
}

}  // namespace tovrangel::tool

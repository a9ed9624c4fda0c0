/*
 * Runs tasks on a fixed set of jthreads that share one FIFO queue, and cuts a picture's rows into
 * bands submitted as tasks. SubmitBands counts a latch down once for each band, and BandCount
 * gives the count that latch must start from; both derive the band size from BandRows, so the two
 * counts agree.
 */
#include "tool/thread_pool.h"

#include <algorithm>

namespace tovrangel::tool {
namespace {

// Several bands a thread, so that threads finishing early find more work.
constexpr int kBandsPerThread = 8;

int32_t BandRows(int32_t height, const ThreadPool& pool) {
  // With 4 threads there are 32 bands, so 1080 rows give 34 rows per band and 32 bands in all.
  // With 10 rows, each band is 1 row, making 10 bands.
  const int32_t bands = std::max(1, pool.Threads() * kBandsPerThread);
  return std::max<int32_t>(1, (height + bands - 1) / bands);
}

}  // namespace

ThreadPool::ThreadPool(int threads) {
  workers_.reserve(std::max(1, threads));
  for (int i = 0; i < std::max(1, threads); ++i) {
    workers_.emplace_back([this](std::stop_token stop) { Work(stop); });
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
      // Wakes when a task arrives or a stop is requested. If stop is requested while tasks remain,
      // it still takes one.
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

int BandCount(int32_t height, const ThreadPool& pool) {
  const int32_t rows = BandRows(height, pool);
  return static_cast<int>((height + rows - 1) / rows);
}

void SubmitBands(ThreadPool& pool, int32_t height, std::latch& done,
                 const std::function<void(int32_t first_row, int32_t rows)>& band) {
  const int32_t rows = BandRows(height, pool);
  for (int32_t first = 0; first < height; first += rows) {
    const int32_t count = std::min(rows, height - first);
    // done is captured by reference, so the latch must outlive every band task, while band is
    // copied into each one.
    pool.Submit([&done, band, first, count] {
      band(first, count);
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

/*
 * Runs ProcessFrame from several host threads at once, one for each host floating-point state, on
 * a 160x90 frame with no padding. The expected output comes from a single call on this thread
 * under the initial state; each worker then converts its own copy 40 times and counts calls whose
 * pixels differ or that do not return 1. CheckThreads prints a line for each thread and returns 1
 * if any failed.
 */
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/checks.h"
#include "host/fail.h"
#include "host/module_call.h"

namespace tovrangel::host {
namespace {

constexpr int32_t kWidth = 160;
constexpr int32_t kHeight = 90;
constexpr int kCalls = 40;

// One host thread calling ProcessFrame again and again on a buffer of its own.
struct ThreadWorker {
  const Module* module;
  FpState fp;
  const std::vector<int16_t>* original;
  const std::vector<int16_t>* expected;
  HANDLE start;
  int wrong_pixels = 0;
  int wrong_results = 0;
};

DWORD WINAPI RunThreadWorker(void* argument) {
  auto* w = static_cast<ThreadWorker*>(argument);
  // Every worker waits on the same event, so the threads call the module at the same time and not
  // one after another as they are created.
  WaitForSingleObject(w->start, INFINITE);
  std::vector<int16_t> buffer;
  for (int call = 0; call < kCalls; ++call) {
    // A fresh copy of the input for each call, since ProcessFrame converts in place.
    buffer = *w->original;
    // CallProcess stops the program if the module gives other control words back.
    w->wrong_results += CallProcess(*w->module, w->fp, {buffer.data(), kWidth, kHeight, kWidth}) != 1;
    // The comparison adds 1 for each call whose whole buffer differs, not for each differing
    // pixel.
    w->wrong_pixels += buffer != *w->expected;
  }
  return 0;
}

std::vector<int16_t> ThreadFrame() {
  std::vector<int16_t> frame(std::size_t{kWidth} * kHeight * kValuesPerPixel);
  for (std::size_t i = 0; i < frame.size(); ++i) {
    // Gives every value a number from -4000 to 7999, since the remainder runs from 0 to 11999
    // before 4000 is subtracted.
    frame[i] = static_cast<int16_t>(static_cast<int>((i * 7919 + i / 3 * 104729) % 12000) - 4000);
  }
  return frame;
}

void RunAtOnce(std::vector<ThreadWorker>& workers) {
  std::vector<HANDLE> threads;
  for (ThreadWorker& w : workers) {
    // Each thread gets a pointer into `workers`, which must not grow or move until all threads
    // have finished.
    const HANDLE thread = CreateThread(nullptr, 0, RunThreadWorker, &w, 0, nullptr);
    if (thread == nullptr) Fail("cannot start a thread (error " + std::to_string(GetLastError()) + ")");
    threads.push_back(thread);
  }
  // All workers hold the same manual-reset event, so this one SetEvent releases every waiting
  // thread.
  SetEvent(workers.front().start);
  // Waits for all threads, so the counts in `workers` are final before they are read.
  WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
  for (const HANDLE thread : threads) CloseHandle(thread);
}

}  // namespace

// Each thread under other x87 and SSE control words: precision, rounding,
// flush-to-zero and denormals-are-zero, a raised flag.
int CheckThreads(const Module& module) {
  const std::vector<int16_t> original = ThreadFrame();
  std::vector<int16_t> expected = original;
  // Computed before any worker starts, so every thread is held to the output under the initial
  // state.
  if (CallProcess(module, kInitialFpState, {expected.data(), kWidth, kHeight, kWidth}) != 1) {
    Fail("ProcessFrame did not return 1");
  }

  const HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<ThreadWorker> workers;
  // One worker for each host state; the counters start at zero.
  for (const FpState& state : kHostFpStates) workers.push_back({&module, state, &original, &expected, start});
  RunAtOnce(workers);
  CloseHandle(start);

  int failures = 0;
  for (int i = 0; i < static_cast<int>(workers.size()); ++i) {
    const ThreadWorker& w = workers[i];
    const bool ok = w.wrong_pixels == 0 && w.wrong_results == 0;
    std::printf("%s: thread %d, x87 %04X, MXCSR %08lX: %d calls, control words given back each time, %d with other "
                "pixels, %d not returning 1\n",
                ok ? "ok" : "FAILED", i, w.fp.x87, static_cast<unsigned long>(w.fp.mxcsr), kCalls, w.wrong_pixels,
                w.wrong_results);
    // A thread fails on any wrong pixel or any result other than 1.
    failures += !ok;
  }
  std::printf("%s\n", failures == 0 ? "all threads got their own state back and the same pixels" : "some threads FAILED");
  return failures == 0 ? 0 : 1;
}

}  // namespace tovrangel::host

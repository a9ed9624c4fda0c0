#include "tool/io/interrupt_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <stdexcept>

namespace tovrangel::tool {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Read by the handler, which may run on any thread at any moment: only
// lock-free atomics and async-signal-safe calls there.
std::atomic<const char*> registered[4];
std::atomic<const char*> rename_to[4];  // a registered path's destination; none: it is removed
static_assert(std::atomic<const char*>::is_always_lock_free);

std::atomic<int> holds{0};
std::atomic<int> held_signal{0};

void RemoveAndEnd(int signal) {
  for (std::size_t i = 0; i < std::size(registered); ++i) {
    const char* path = registered[i].load();
    if (path == nullptr) continue;
    const char* destination = rename_to[i].load();
    if (destination == nullptr || ::rename(path, destination) != 0) ::unlink(path);
  }
  // Ends the program by the same signal once this handler returns and the
  // signal is unblocked again (at once, outside a handler).
  struct sigaction original {};
  original.sa_handler = SIG_DFL;
  ::sigaction(signal, &original, nullptr);
  ::raise(signal);
}

void OnInterrupt(int signal) {
  if (holds.load() > 0) {
    held_signal.store(signal);
    if (holds.load() > 0) return;                // the end of the hold acts on it
    if (held_signal.exchange(0) == 0) return;  // the end of the hold took it
  }
  RemoveAndEnd(signal);
}

void InstallHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const int signal : kSignals) {
      struct sigaction current {};
      ::sigaction(signal, nullptr, &current);
      // A signal that the caller ignores (nohup, a shell's background job) stays ignored.
      if (current.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = OnInterrupt;
      sigemptyset(&action.sa_mask);
      for (const int other : kSignals) sigaddset(&action.sa_mask, other);
      ::sigaction(signal, &action, nullptr);
    }
  });
}

}  // namespace

void RemoveOnInterrupt(const char* path) { RenameOnInterrupt(path, nullptr); }

void RenameOnInterrupt(const char* path, const char* destination) {
  const InterruptHold hold;  // the slot's path and destination are set together
  for (std::size_t i = 0; i < std::size(registered); ++i) {
    const char* expected = nullptr;
    if (registered[i].compare_exchange_strong(expected, path)) {
      rename_to[i].store(destination);
      return;
    }
  }
  throw std::logic_error("too many temporary files at once");
}

InterruptHold::InterruptHold() {
  InstallHandlers();
  holds.fetch_add(1);
}

InterruptHold::~InterruptHold() {
  holds.fetch_sub(1);
  if (const int signal = held_signal.exchange(0)) RemoveAndEnd(signal);
}

void ForgetOnInterrupt(const char* path) {
  for (std::size_t i = 0; i < std::size(registered); ++i) {
    const char* expected = path;
    if (registered[i].compare_exchange_strong(expected, nullptr)) {
      rename_to[i].store(nullptr);
      return;
    }
  }
}

}  // namespace tovrangel::tool

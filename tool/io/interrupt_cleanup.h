// Temporary files that must not outlive an interrupted run. While a path is
// registered, SIGINT, SIGTERM and SIGHUP remove it, and the program then ends
// by that signal as it would have without the handler (status 128 + n).
#pragma once

namespace tovrangel::tool {

// `path` must stay valid and unchanged until it is forgotten. A few paths may
// be registered at once; registering more throws.
void RemoveOnInterrupt(const char* path);
void ForgetOnInterrupt(const char* path);

// While one exists, the three signals wait: one that arrives takes effect when
// the last hold ends, and removes what is registered by then. Held across
// making a temporary file and registering it, so that no signal falls between.
class InterruptHold {
 public:
  InterruptHold();
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
};

}  // namespace tovrangel::tool

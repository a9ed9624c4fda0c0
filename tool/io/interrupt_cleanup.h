// Temporary files that must not outlive an interrupted run. While a path is
// registered, SIGINT, SIGTERM and SIGHUP remove it (or rename it, where it
// was registered to be kept), and the program then ends by that signal as it
// would have without the handler (status 128 + n).
#pragma once

namespace tovrangel::tool {

// `path` must stay valid and unchanged until it is forgotten. A few paths may
// be registered at once; registering more throws.
void RemoveOnInterrupt(const char* path);
// As RemoveOnInterrupt, but the signals rename `path` to `destination`
// (which must stay valid as long): for a file that is whole whenever a signal
// may act, each write to it held against them (InterruptHold).
void RenameOnInterrupt(const char* path, const char* destination);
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

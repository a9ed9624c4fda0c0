/*
 * Counts finished frames and, when enabled, redraws one carriage-return line on standard error at
 * most every 250 ms. If anything was shown, the destructor prints the final counts with a newline.
 */
#include "tool/io/progress.h"

#include <unistd.h>

#include <cstdio>

namespace tovrangel::tool {
namespace {

constexpr auto kInterval = std::chrono::milliseconds(250);

}  // namespace

Progress::Progress(bool enabled, int64_t total_frames) : enabled_(enabled), total_(total_frames) {}

Progress::~Progress() {
  if (printed_) {
    Print(true);
  }
}

bool Progress::StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void Progress::FrameDone() {
  ++done_;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first frame always prints, so the line appears at once; later frames print only once the
  // interval has passed.
  if (!printed_ || now - last_ >= kInterval) {
    last_ = now;
    Print(false);
  }
}

void Progress::Print(bool final) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double fps = seconds > 0 ? done_ / seconds : 0.0;
  if (total_ > 0) {
    // Example: 100 of 1000 frames in 4 s gives 25 fps, and 900 / 25 = 36 s left, shown as 0:36.
    const double left = fps > 0 ? (total_ - done_) / fps : 0.0;
    std::fprintf(stderr, "\r\033[Ktovrangel: %lld/%lld frames (%.0f%%), %.1f fps, %d:%02d left",
                 static_cast<long long>(done_), static_cast<long long>(total_), 100.0 * done_ / total_, fps,
                 static_cast<int>(left) / 60, static_cast<int>(left) % 60);
  } else {
    std::fprintf(stderr, "\r\033[Ktovrangel: %lld frames, %.1f fps", static_cast<long long>(done_), fps);
  }
  if (final) std::fputc('\n', stderr);
  std::fflush(stderr);
  printed_ = true;
}

}  // namespace tovrangel::tool

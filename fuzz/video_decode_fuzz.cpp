// libFuzzer target: any bytes as a video file, decoded with the decoders'
// threads on (frame threads where the codec has them), converted and encoded
// within a small memory budget. Damage must be an error, never a crash, an
// abort or a leak. The first byte chooses 1 to 4 threads; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "tool/formats/video/video_file.h"
#include "tool/io/input.h"
#include "tool/pipeline/thread_pool.h"

namespace {

using namespace tovrangel::tool;

// Small enough that a header claiming a huge frame is refused before the
// fuzzer's own memory limit is near.
constexpr std::size_t kMemoryBudget = std::size_t{256} << 20;
constexpr int kMaxThreads = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Pools made once: making threads would take most of the time.
  static ThreadPool* pools[kMaxThreads] = {};
  const int threads = 1 + data[0] % kMaxThreads;
  if (pools[threads - 1] == nullptr) pools[threads - 1] = new ThreadPool(threads);
  Input in = Input::FromBytes(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), "in.mkv");
  VideoOptions options;
  options.memory_budget = kMemoryBudget;
  try {
    ConvertVideoFile(in, "/dev/null", options, *pools[threads - 1]);  // Matroska, written through
  } catch (const std::runtime_error&) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

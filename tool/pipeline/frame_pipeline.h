// The one frame pipeline of the tool, for raw streams and video files alike:
// frames are read on the calling thread, converted in bands of rows on the
// pool, and written on a thread of their own in the order they were read, all
// three at once, with at most `frames_in_flight` frames in memory.
//
// The first error stops every stage. When reading fails, the frames read
// before it are still converted and written, whole, so that an output written
// through as the data comes keeps every complete frame; when converting or
// writing fails, reading stops and the frames in flight are waited for but not
// written. The run returns which stage failed, with its error, and
// ThrowIfFailed decides what the output keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tool/io/output_file.h"
#include "tool/pipeline/thread_pool.h"

namespace tovrangel::tool {

template <class Frame>
struct FrameStages {
  // Fills the frame with the next one of the input; false at its end.
  std::function<bool(Frame&)> read;
  // Converts rows [first_row, first_row + rows) of the frame; the bands of a
  // frame run at once on the pool's threads.
  std::function<void(Frame&, int32_t first_row, int32_t rows)> convert;
  // Writes the converted frame.
  std::function<void(Frame&)> write;
};

// The same stages on numbered slots, for the part that does not depend on
// what a frame is.
struct SlotStages {
  std::function<bool(std::size_t slot)> read;
  std::function<void(std::size_t slot, int32_t first_row, int32_t rows)> convert;
  std::function<void(std::size_t slot)> write;
};

enum class PipelineStage { kRead, kConvert, kWrite };

// How a run ended: the frames written (in the order read), and the stage that
// failed with its error, if one did. When reading failed and then converting
// or writing a frame before it, the latter is told: it cut the output short.
struct PipelineResult {
  int64_t frames_written = 0;
  std::optional<PipelineStage> failed;
  std::exception_ptr error;  // set exactly when `failed` is
};

// Runs the stages over `slots` frame slots whose frames have `rows` rows.
[[nodiscard]] PipelineResult RunSlotPipeline(ThreadPool& pool, int32_t rows, std::size_t slots,
                                             const SlotStages& stages);

// Runs the stages until the input ends; the frames are made as first needed
// and reused.
template <class Frame>
[[nodiscard]] PipelineResult RunFramePipeline(ThreadPool& pool, int32_t rows, std::size_t frames_in_flight,
                                              const FrameStages<Frame>& stages) {
  std::vector<std::unique_ptr<Frame>> frames(frames_in_flight);
  return RunSlotPipeline(pool, rows, frames_in_flight,
                         {[&](std::size_t i) {
                            if (!frames[i]) frames[i] = std::make_unique<Frame>();
                            return stages.read(*frames[i]);
                          },
                          [&](std::size_t i, int32_t first_row, int32_t count) {
                            stages.convert(*frames[i], first_row, count);
                          },
                          [&](std::size_t i) { stages.write(*frames[i]); }});
}

// What the frames written before a failure are worth on their own.
enum class WrittenFrames {
  // Each one is whole and stands alone (raw frames).
  kStandAlone,
  // They need what comes after them (a container's end, an encoder's last
  // packets), which a failed run never writes.
  kNeedTheEnd,
};

// Throws the error of a failed run. When reading failed and the frames
// written stand alone, an output written through is committed first, so that
// it keeps every complete frame; otherwise the output is left to be thrown
// away (or, written through, left as it is).
void ThrowIfFailed(const PipelineResult& result, OutputFile& out, WrittenFrames written);

}  // namespace tovrangel::tool

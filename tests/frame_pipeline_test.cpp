// The frame pipeline's stages failing at a frame, on one thread and on
// several: which frames are written, in what order, which stage is told, and
// what ThrowIfFailed leaves in the output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tool/io/output_file.h"
#include "tool/pipeline/frame_pipeline.h"
#include "tool/pipeline/thread_pool.h"

namespace tovrangel::tool {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kRows = 64;
constexpr int kFrames = 8;
constexpr std::size_t kFramesInFlight = 4;
// The first band of this frame sleeps, so that the frames after it are
// converted before it is (on more than one thread).
constexpr int kSlowFrame = 1;
constexpr auto kSlowBandSleep = std::chrono::milliseconds(5);

struct TestFrame {
  int id = -1;
  std::array<bool, kRows> converted{};
};

std::string StageName(PipelineStage stage) {
  switch (stage) {
    case PipelineStage::kRead:
      return "Read";
    case PipelineStage::kConvert:
      return "Convert";
    case PipelineStage::kWrite:
      return "Write";
  }
  return "?";
}

// The frames a run wrote, by id in the order written, and how it ended.
struct FramesRun {
  std::vector<int> written;
  PipelineResult result;
};

// Runs kFrames frames through the pipeline; `fails` fails at frame `at`: its
// read, the last band of its conversion, or its write.
FramesRun RunFrames(int threads, std::optional<PipelineStage> fails, int at) {
  ThreadPool pool(threads);
  FramesRun run;
  int next = 0;
  const FrameStages<TestFrame> stages{
      [&](TestFrame& frame) {
        if (fails == PipelineStage::kRead && next == at) throw std::runtime_error("read " + std::to_string(at));
        if (next == kFrames) return false;
        frame.id = next++;
        frame.converted.fill(false);
        return true;
      },
      [&](TestFrame& frame, int32_t first_row, int32_t rows) {
        if (frame.id == kSlowFrame && first_row == 0) std::this_thread::sleep_for(kSlowBandSleep);
        for (int32_t row = first_row; row < first_row + rows; ++row) frame.converted[row] = true;
        if (fails == PipelineStage::kConvert && frame.id == at && first_row + rows == kRows) {
          throw std::runtime_error("convert " + std::to_string(at));
        }
      },
      [&](TestFrame& frame) {
        for (int32_t row = 0; row < kRows; ++row) {
          ASSERT_TRUE(frame.converted[row]) << "frame " << frame.id << " written before its row " << row;
        }
        if (fails == PipelineStage::kWrite && frame.id == at) throw std::runtime_error("write " + std::to_string(at));
        run.written.push_back(frame.id);
      },
  };
  run.result = RunFramePipeline(pool, kRows, kFramesInFlight, stages);
  return run;
}

std::vector<int> FirstFrames(int count) {
  std::vector<int> ids(count);
  for (int i = 0; i < count; ++i) ids[i] = i;
  return ids;
}

std::string Message(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(FramePipelineTest, WritesEveryFrameInOrderWhenNothingFails) {
  for (const int threads : {1, 4}) {
    const FramesRun run = RunFrames(threads, std::nullopt, 0);
    EXPECT_EQ(run.written, FirstFrames(kFrames)) << threads << " threads";
    EXPECT_EQ(run.result.frames_written, kFrames);
    EXPECT_FALSE(run.result.failed);
    EXPECT_FALSE(run.result.error);
  }
}

// A read failing at frame k leaves frames 0 to k-1 read, and every one of them
// is written; a conversion or write failing at frame k stops the output just
// before it, though later frames were read and converted.
class FramePipelineFailureTest : public ::testing::TestWithParam<std::tuple<PipelineStage, int, int>> {};

TEST_P(FramePipelineFailureTest, WritesTheFramesBeforeTheFailureInOrderAndTellsTheStage) {
  const auto [stage, at, threads] = GetParam();
  const FramesRun run = RunFrames(threads, stage, at);
  EXPECT_EQ(run.written, FirstFrames(at));
  EXPECT_EQ(run.result.frames_written, at);
  ASSERT_TRUE(run.result.failed);
  EXPECT_EQ(*run.result.failed, stage);
  ASSERT_TRUE(run.result.error);
  const std::string words[] = {"read", "convert", "write"};
  EXPECT_EQ(Message(run.result.error), words[static_cast<int>(stage)] + " " + std::to_string(at));
}

INSTANTIATE_TEST_SUITE_P(
    StageFrameThreads, FramePipelineFailureTest,
    ::testing::Combine(::testing::Values(PipelineStage::kRead, PipelineStage::kConvert, PipelineStage::kWrite),
                       ::testing::Values(0, 1, 5), ::testing::Values(1, 4)),
    [](const auto& info) {
      return StageName(std::get<0>(info.param)) + "FailsAtFrame" + std::to_string(std::get<1>(info.param)) + "On" +
             std::to_string(std::get<2>(info.param)) + "Threads";
    });

// ThrowIfFailed throws the error of a failed run and commits only what stands
// alone and has gone out already: whole raw frames written through, after a
// read failure. Committing a FIFO flushes its buffer; without it, the bytes
// stay in the buffer until the output is closed.
struct FinishCase {
  const char* name;
  std::optional<PipelineStage> failed;
  WrittenFrames written;
  bool written_through;
  bool committed;
};

void PrintTo(const FinishCase& c, std::ostream* out) { *out << c.name; }

class ThrowIfFailedTest : public ::testing::TestWithParam<FinishCase> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tovrangel-pipeline-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_P(ThrowIfFailedTest, ThrowsTheErrorAndCommitsOnlyWholeFramesWrittenThroughBeforeAReadFailure) {
  const FinishCase& c = GetParam();
  const fs::path path = dir_ / "out";
  int reader = -1;
  if (c.written_through) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
  }
  {
    OutputFile out(path.string());
    ASSERT_EQ(out.WritesThrough(), c.written_through);
    out.Write("frame", 5);
    const PipelineResult result{1, c.failed,
                                c.failed ? std::make_exception_ptr(std::runtime_error("stopped")) : nullptr};
    try {
      ThrowIfFailed(result, out, c.written);
      EXPECT_FALSE(c.failed) << "nothing thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(c.failed);
      EXPECT_STREQ(e.what(), "stopped");
    }
    if (c.written_through) {
      char got[8] = {};
      EXPECT_EQ(::read(reader, got, sizeof got), c.committed ? 5 : -1);
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
  }
  if (reader >= 0) ::close(reader);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThrowIfFailedTest,
    ::testing::Values(
        FinishCase{"RawReadFailureWrittenThrough", PipelineStage::kRead, WrittenFrames::kStandAlone, true, true},
        FinishCase{"RawConvertFailureWrittenThrough", PipelineStage::kConvert, WrittenFrames::kStandAlone, true, false},
        FinishCase{"RawWriteFailureWrittenThrough", PipelineStage::kWrite, WrittenFrames::kStandAlone, true, false},
        FinishCase{"ContainerReadFailureWrittenThrough", PipelineStage::kRead, WrittenFrames::kNeedTheEnd, true,
                   false},
        FinishCase{"RawReadFailureToAFile", PipelineStage::kRead, WrittenFrames::kStandAlone, false, false},
        FinishCase{"NoFailureWrittenThrough", std::nullopt, WrittenFrames::kStandAlone, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrangel::tool

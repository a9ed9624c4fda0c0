/*
 * Connects FFmpeg's input, output and logging to the tool's own streams. KeepMessage, installed as
 * FFmpeg's log callback, sorts each error by the category of the context that logged it and keeps
 * the last one for each side under a mutex. FfmpegReason hands that message out once and clears
 * it, and Check and CheckCodecOpen turn negative codes into exceptions that carry it. InputIo and
 * OutputIo give FFmpeg callbacks that run the tool's stream calls inside Guard, which keeps any
 * thrown exception for ThrowIfFailed. FfmpegRecognises probes a growing prefix of the input
 * without consuming it.
 */
#include "tool/formats/video/ffmpeg_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace tovrangel::tool {
namespace {

// Each AVIOContext gets a buffer of 65536 bytes, freed through io_->buffer in the destructor.
constexpr int kBufferBytes = 1 << 16;
constexpr std::size_t kMaxProbeBytes = 1 << 20;  // FFmpeg's own limit for probing

// The last error each side logged. A side's messages come from its own
// contexts, whichever thread they log on: a decoder's frame threads log for
// the reading side, x264's threads for the writing one.
std::mutex log_mutex;
// Indexed by static_cast<int>(FfmpegSide): 0 holds the reading side's message and 1 the writing
// side's.
std::string last_error[2];

// The side a logging context belongs to, from what it is; none for others.
std::optional<FfmpegSide> SideOf(void* context) {
  if (context == nullptr) return std::nullopt;
  // A context passed to av_log begins with a pointer to its AVClass, so its first word is read as
  // one.
  const AVClass* av_class = *static_cast<AVClass**>(context);
  if (av_class == nullptr) return std::nullopt;
  // get_category, where a class has it, lets each instance report its own category.
  const AVClassCategory category =
      av_class->get_category != nullptr ? av_class->get_category(context) : av_class->category;
  switch (category) {
    case AV_CLASS_CATEGORY_INPUT:
    case AV_CLASS_CATEGORY_DEMUXER:
    case AV_CLASS_CATEGORY_DECODER:
      return FfmpegSide::kReading;
    case AV_CLASS_CATEGORY_OUTPUT:
    case AV_CLASS_CATEGORY_MUXER:
    case AV_CLASS_CATEGORY_ENCODER:
      return FfmpegSide::kWriting;
    default:
      return std::nullopt;
  }
}

void KeepMessage(void* context, int level, const char* format, va_list args) {
  // Only AV_LOG_ERROR and the more severe, lower levels are kept; since this callback replaces
  // FFmpeg's printing, everything else is dropped.
  if (level > AV_LOG_ERROR) return;
  const std::optional<FfmpegSide> side = SideOf(context);
  if (!side) return;
  char line[1024];
  // A message longer than 1023 characters is cut short.
  std::vsnprintf(line, sizeof line, format, args);
  std::string message = line;
  // Trailing newlines, spaces and full stops are stripped, so the reason reads well after "WHAT:
  // ".
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  // A line holding only a newline or dots leaves the kept message as it was.
  if (message.empty()) return;
  std::lock_guard lock(log_mutex);
  last_error[static_cast<int>(*side)] = message;
}

}  // namespace

bool FfmpegRecognises(Input& in) {
  KeepFfmpegMessages();
  // As FFmpeg probes: more and more of the input until a format is sure
  // enough of it. Bytes are given with the zeroed padding FFmpeg reads past.
  for (std::size_t bytes = 2048;; bytes *= 2) {
    const std::string_view head = in.Peek(bytes);
    std::vector<unsigned char> data(head.size() + AVPROBE_PADDING_SIZE, 0);
    std::memcpy(data.data(), head.data(), head.size());
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = data.data();
    probe.buf_size = static_cast<int>(head.size());
    int score = 0;
    // A match scoring no higher than AVPROBE_SCORE_RETRY counts as unsure, so a longer prefix is
    // tried.
    if (av_probe_input_format3(&probe, 1, &score) != nullptr && score > AVPROBE_SCORE_RETRY) return true;
    // The loop stops where the input ran out before `bytes`, since a longer prefix would bring
    // nothing new.
    if (head.size() < bytes || bytes >= kMaxProbeBytes) return false;
  }
}

FfmpegIo::~FfmpegIo() {
  // io_ is null when Open threw before the context existed.
  if (io_ != nullptr) av_freep(&io_->buffer);
  avio_context_free(&io_);
}

void FfmpegIo::Open(bool write, int (*transfer)(void*, uint8_t*, int), int64_t (*seek)(void*, int64_t, int)) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  if (buffer != nullptr) {
    io_ = avio_alloc_context(buffer, kBufferBytes, write ? 1 : 0, this, write ? nullptr : transfer,
                             write ? transfer : nullptr, seek);
  }
  if (io_ == nullptr) {
    av_free(buffer);
    throw std::bad_alloc();
  }
  io_->seekable = seek != nullptr ? AVIO_SEEKABLE_NORMAL : 0;
}

int64_t FfmpegIo::Guard(const std::function<int64_t()>& step) {
  // Once a callback has failed, later ones fail without touching the stream again.
  if (error_) return AVERROR(EIO);
  try {
    return step();
  } catch (...) {
    error_ = std::current_exception();
    return AVERROR(EIO);
  }
}

void FfmpegIo::ThrowIfFailed() const {
  if (error_) std::rethrow_exception(error_);
}

InputIo::InputIo(Input& in) : in_(in) { Open(false, &Read, in.Size() ? &Seek : nullptr); }

int InputIo::Read(void* self, uint8_t* data, int size) {
  auto* io = static_cast<InputIo*>(static_cast<FfmpegIo*>(self));
  return static_cast<int>(io->Guard([&]() -> int64_t {
    const std::size_t n = io->in_.Read(data, static_cast<std::size_t>(size));
    io->position_ += n;
    // A read of zero bytes is reported as AVERROR_EOF, which is how FFmpeg's read callbacks mark
    // the end.
    return n > 0 ? static_cast<int64_t>(n) : AVERROR_EOF;
  }));
}

int64_t InputIo::Seek(void* self, int64_t offset, int whence) {
  auto* io = static_cast<InputIo*>(static_cast<FfmpegIo*>(self));
  const std::optional<uint64_t> size = io->in_.Size();
  if (!size) return AVERROR(ESPIPE);
  // AVSEEK_SIZE asks only for the total size and moves nothing.
  if (whence & AVSEEK_SIZE) return static_cast<int64_t>(*size);
  // SEEK_SET keeps `offset` as it is. For example, SEEK_END with -10 on a 1000-byte input seeks to
  // 990.
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_CUR:
      offset += static_cast<int64_t>(io->position_);
      break;
    case SEEK_END:
      offset += static_cast<int64_t>(*size);
      break;
  }
  if (offset < 0 || !io->in_.SeekTo(static_cast<uint64_t>(offset))) return AVERROR(EINVAL);
  // position_ changes only after a successful seek, so that Read keeps counting from the true
  // place.
  io->position_ = static_cast<uint64_t>(offset);
  return offset;
}

// A file is written under a temporary name and can seek; a pipe or a device
// cannot.
OutputIo::OutputIo(OutputFile& out) : out_(out) { Open(true, &Write, out.WritesThrough() ? nullptr : &Seek); }

int OutputIo::Write(void* self, uint8_t* data, int size) {
  auto* io = static_cast<OutputIo*>(static_cast<FfmpegIo*>(self));
  return static_cast<int>(io->Guard([&]() -> int64_t {
    io->out_.Write(data, static_cast<std::size_t>(size));
    return size;
  }));
}

int64_t OutputIo::Seek(void* self, int64_t offset, int whence) {
  std::FILE* stream = static_cast<OutputIo*>(static_cast<FfmpegIo*>(self))->out_.Stream();
  if (whence & AVSEEK_SIZE) {
    struct stat info {};
    return ::fstat(::fileno(stream), &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
  }
  if (::fseeko(stream, offset, whence & ~AVSEEK_FORCE) != 0) return AVERROR(errno);
  // The new position is reported back to FFmpeg, as a seek callback must do.
  return ::ftello(stream);
}

void KeepFfmpegMessages() { av_log_set_callback(&KeepMessage); }

std::string FfmpegReason(int code, FfmpegSide side) {
  {
    std::lock_guard lock(log_mutex);
    std::string& last = last_error[static_cast<int>(side)];
    // The message is cleared on use, so that a later failure never carries an earlier reason.
    if (!last.empty()) return std::exchange(last, {});
  }
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

int Check(int code, FfmpegSide side, const std::string& what) {
  if (code == AVERROR(ENOMEM)) {
    // The kept reason is still taken out here, so that it cannot appear in the next error.
    FfmpegReason(code, side);  // the library's words on it ("get_buffer() failed") tell the user nothing more
    throw std::bad_alloc();
  }
  if (code < 0) throw std::runtime_error(what + ": " + FfmpegReason(code, side));
  return code;
}

void CheckCodecOpen(int code, FfmpegSide side, const std::string& what, int threads) {
  // When threads > 1, EAGAIN means the codec's threads could not start.
  if (code == AVERROR(EAGAIN) && threads > 1) {
    FfmpegReason(code, side);  // FFmpeg's own words are about the codec, not the threads
    throw std::runtime_error(what + ": cannot start its " + std::to_string(threads) +
                             " threads (too little memory, or too many threads for this process; --threads sets "
                             "fewer)");
  }
  Check(code, side, what);
}

}  // namespace tovrangel::tool

/*
 * Adapts the tool's FILE streams and OutputFile to FFmpeg's AVIOContext callbacks. InputIo's Read
 * pulls bytes with fread, and OutputIo's Write pushes them into the OutputFile. Each offers Seek
 * only when its stream is a regular file. A failure inside a callback is stored as an
 * exception_ptr and returned to FFmpeg as an AVERROR, and ThrowIfFailed rethrows it once the
 * FFmpeg call has returned. A process-wide log callback keeps FFmpeg's last error message under a
 * mutex, and FfmpegReason takes and clears that message.
 */
#include "tool/ffmpeg_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace tovrangel::tool {
namespace {

constexpr int kBufferBytes = 1 << 16;

bool IsRegular(std::FILE* stream) {
  struct stat info {};
  return ::fstat(::fileno(stream), &info) == 0 && S_ISREG(info.st_mode);
}

// AVSEEK_SIZE asks for the total size, which fstat answers without moving the stream. AVSEEK_FORCE
// is stripped, so fseeko receives a plain whence.
int64_t SeekStream(std::FILE* stream, int64_t offset, int whence) {
  if (whence & AVSEEK_SIZE) {
    struct stat info {};
    return ::fstat(::fileno(stream), &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
  }
  whence &= ~AVSEEK_FORCE;
  if (::fseeko(stream, offset, whence) != 0) return AVERROR(errno);
  return ::ftello(stream);
}

AVIOContext* NewContext(void* self, bool write, int (*read)(void*, uint8_t*, int),
                        int (*write_packet)(void*, uint8_t*, int), int64_t (*seek)(void*, int64_t, int)) {
  // The buffer comes from av_malloc because FFmpeg may reallocate it. FreeContext therefore frees
  // io->buffer, not this pointer.
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  AVIOContext* io = buffer == nullptr ? nullptr
                                      : avio_alloc_context(buffer, kBufferBytes, write ? 1 : 0, self, read,
                                                           write_packet, seek);
  if (io == nullptr) {
    av_free(buffer);
    throw std::bad_alloc();
  }
  return io;
}

void FreeContext(AVIOContext* io) {
  if (io != nullptr) av_freep(&io->buffer);
  avio_context_free(&io);
}

std::mutex log_mutex;
std::string last_error;

void KeepMessage(void*, int level, const char* format, va_list args) {
  // Levels numerically above AV_LOG_ERROR are less severe and are dropped. Messages longer than
  // 1023 characters are cut.
  if (level > AV_LOG_ERROR) return;
  char line[1024];
  std::vsnprintf(line, sizeof line, format, args);
  std::string message = line;
  // Trailing newlines, spaces and dots are trimmed so the message fits inside "WHAT: REASON".
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) return;
  std::lock_guard lock(log_mutex);
  last_error = message;
}

}  // namespace

InputIo::InputIo(std::FILE* in)
    : in_(in), regular_(IsRegular(in)), io_(NewContext(this, false, &Read, nullptr, regular_ ? &Seek : nullptr)) {
  // A seekable value of 0 tells FFmpeg that a pipe or FIFO cannot seek.
  io_->seekable = regular_ ? AVIO_SEEKABLE_NORMAL : 0;
}

InputIo::~InputIo() { FreeContext(io_); }

int InputIo::Read(void* self, uint8_t* data, int size) {
  auto* io = static_cast<InputIo*>(self);
  const std::size_t n = std::fread(data, 1, static_cast<std::size_t>(size), io->in_);
  if (n > 0) return static_cast<int>(n);
  // A short read with no stream error is end of input. Only a real error is kept for
  // ThrowIfFailed.
  if (std::ferror(io->in_)) {
    io->error_ = std::make_exception_ptr(std::runtime_error(std::string("cannot read input: ") + std::strerror(errno)));
    return AVERROR(EIO);
  }
  return AVERROR_EOF;
}

int64_t InputIo::Seek(void* self, int64_t offset, int whence) {
  return SeekStream(static_cast<InputIo*>(self)->in_, offset, whence);
}

void InputIo::ThrowIfFailed() const {
  if (error_) std::rethrow_exception(error_);
}

OutputIo::OutputIo(OutputFile& out)
    : out_(out),
      regular_(IsRegular(out.Stream())),
      io_(NewContext(this, true, nullptr, &Write, regular_ ? &Seek : nullptr)) {
  io_->seekable = regular_ ? AVIO_SEEKABLE_NORMAL : 0;
}

OutputIo::~OutputIo() { FreeContext(io_); }

int OutputIo::Write(void* self, uint8_t* data, int size) {
  auto* io = static_cast<OutputIo*>(self);
  // After the first failure every later write fails at once, so only the first error is kept.
  if (io->error_) return AVERROR(EIO);
  try {
    io->out_.Write(data, static_cast<std::size_t>(size));
  } catch (...) {
    io->error_ = std::current_exception();
    return AVERROR(EIO);
  }
  return size;
}

int64_t OutputIo::Seek(void* self, int64_t offset, int whence) {
  return SeekStream(static_cast<OutputIo*>(self)->out_.Stream(), offset, whence);
}

void OutputIo::ThrowIfFailed() const {
  if (error_) std::rethrow_exception(error_);
}

void KeepFfmpegMessages() { av_log_set_callback(&KeepMessage); }

std::string FfmpegReason(int code) {
  {
    std::lock_guard lock(log_mutex);
    // exchange clears the message, so a stale one is never blamed on a later call.
    if (!last_error.empty()) return std::exchange(last_error, {});
  }
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

int Check(int code, const std::string& what) {
  if (code < 0) throw std::runtime_error(what + ": " + FfmpegReason(code));
  return code;
}

}  // namespace tovrangel::tool

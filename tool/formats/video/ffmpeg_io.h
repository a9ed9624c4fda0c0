// FFmpeg's libraries on the tool's own streams: demuxers read and muxers write
// through AVIOContexts over files the tool opened, and FFmpeg's messages are
// kept for the tool's one-line errors instead of going to standard error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

#include "tool/io/input.h"
#include "tool/io/output_file.h"

struct AVIOContext;

namespace tovrangel::tool {

// True if FFmpeg's libraries recognise the input's first bytes as a
// container or stream they read; nothing is consumed.
bool FfmpegRecognises(Input& in);

// An AVIOContext over one of the tool's streams. Errors of the stream are
// kept and thrown by ThrowIfFailed, since they cannot cross FFmpeg's C code.
class FfmpegIo {
 public:
  FfmpegIo(const FfmpegIo&) = delete;
  FfmpegIo& operator=(const FfmpegIo&) = delete;

  AVIOContext* Context() const { return io_; }
  // Throws the error that a failed FFmpeg call stands for, if it was one of
  // the stream's.
  void ThrowIfFailed() const;

 protected:
  FfmpegIo() = default;
  ~FfmpegIo();
  // The context, seekable when `seek` is given.
  void Open(bool write, int (*transfer)(void*, uint8_t*, int), int64_t (*seek)(void*, int64_t, int));
  // Runs `step` for a callback: the number it gives, or AVERROR(EIO) with its
  // exception kept; once one has failed, every later one fails at once.
  int64_t Guard(const std::function<int64_t()>& step);

 private:
  std::exception_ptr error_;
  AVIOContext* io_ = nullptr;
};

// Reads `in` from where it stands; seekable when it can seek.
class InputIo : public FfmpegIo {
 public:
  explicit InputIo(Input& in);
  // Where the next byte handed to FFmpeg comes from.
  uint64_t Position() const { return position_; }

 private:
  static int Read(void* self, uint8_t* data, int size);
  static int64_t Seek(void* self, int64_t offset, int whence);

  Input& in_;
  uint64_t position_ = 0;
};

// Writes to `out`; seekable when it is written to a temporary file.
class OutputIo : public FfmpegIo {
 public:
  explicit OutputIo(OutputFile& out);

 private:
  static int Write(void* self, uint8_t* data, int size);
  static int64_t Seek(void* self, int64_t offset, int whence);

  OutputFile& out_;
};

// Which side of a conversion an FFmpeg message or call belongs to: reading
// (demuxer, decoders) or writing (encoders, muxer). Each keeps its own last
// message, so that an error on one side never carries the other's reason.
enum class FfmpegSide { kReading, kWriting };

// From now on FFmpeg prints nothing; each side's last error message is kept.
void KeepFfmpegMessages();

// Why an FFmpeg call of `side` returned `code`: the last error that side
// logged since the previous call, else the code's own description.
std::string FfmpegReason(int code, FfmpegSide side);

// Throws std::runtime_error("WHAT: REASON") when `code` is negative, and
// std::bad_alloc, told as memory running out, for AVERROR(ENOMEM).
int Check(int code, FfmpegSide side, const std::string& what);

// Checks what avcodec_open2 returned for a codec of `threads` threads: where
// it could not start them, the error says so.
void CheckCodecOpen(int code, FfmpegSide side, const std::string& what, int threads);

}  // namespace tovrangel::tool

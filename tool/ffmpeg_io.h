// FFmpeg's libraries on the tool's own streams: demuxers read and muxers write
// through AVIOContexts over files the tool opened, and FFmpeg's messages are
// kept for the tool's one-line errors instead of going to standard error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "tool/input.h"
#include "tool/output_file.h"

struct AVIOContext;

namespace tovrangel::tool {

// True if FFmpeg's libraries recognise the input's first bytes as a
// container or stream they read; nothing is consumed.
bool FfmpegRecognises(Input& in);

// Reads `in` from where it stands; seekable when it can seek. Errors are kept
// and thrown by ThrowIfFailed, since they cannot cross FFmpeg's C code.
class InputIo {
 public:
  explicit InputIo(Input& in);
  ~InputIo();
  InputIo(const InputIo&) = delete;
  InputIo& operator=(const InputIo&) = delete;

  AVIOContext* Context() const { return io_; }
  void ThrowIfFailed() const;

 private:
  static int Read(void* self, uint8_t* data, int size);
  static int64_t Seek(void* self, int64_t offset, int whence);

  Input& in_;
  uint64_t position_ = 0;
  std::exception_ptr error_;
  AVIOContext* io_ = nullptr;
};

// Writes to `out`; seekable when its stream is a regular file.
class OutputIo {
 public:
  explicit OutputIo(OutputFile& out);
  ~OutputIo();
  OutputIo(const OutputIo&) = delete;
  OutputIo& operator=(const OutputIo&) = delete;

  AVIOContext* Context() const { return io_; }
  void ThrowIfFailed() const;

 private:
  static int Write(void* self, uint8_t* data, int size);
  static int64_t Seek(void* self, int64_t offset, int whence);

  OutputFile& out_;
  std::exception_ptr error_;
  AVIOContext* io_ = nullptr;
};

// From now on FFmpeg prints nothing; its last error message is kept.
void KeepFfmpegMessages();

// Why an FFmpeg call returned `code`: the last error FFmpeg logged since the
// previous call, else the code's own description.
std::string FfmpegReason(int code);

// Throws std::runtime_error("WHAT: REASON") when `code` is negative.
int Check(int code, const std::string& what);

}  // namespace tovrangel::tool

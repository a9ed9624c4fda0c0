// The small POSIX helpers that input and output share: one way to retry a
// call a signal interrupted, one owner of a file descriptor, and whole reads
// and writes.
#pragma once

#include <cerrno>
#include <cstddef>
#include <utility>

namespace tovrangel::tool {

// Calls `call` again for as long as it fails with EINTR; returns its result.
template <class F>
auto RetryOnInterrupt(F call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// Owns a file descriptor and closes it once.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Gives up ownership: the caller closes it.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Reads until `bytes` have arrived or the input ends; returns the bytes read,
// or -1 with errno set.
long ReadFully(int fd, void* data, std::size_t bytes);

// Writes all `bytes`; false with errno set where that fails.
bool WriteFully(int fd, const void* data, std::size_t bytes);

}  // namespace tovrangel::tool

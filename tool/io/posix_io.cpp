/*
 * Closes owned descriptors, and loops read and write calls until a whole request is done, retrying
 * each call a signal interrupts.
 */
#include "tool/io/posix_io.h"

#include <unistd.h>

namespace tovrangel::tool {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // Taking the other's descriptor and leaving -1 behind means only one of the two ever closes
    // it.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

long ReadFully(int fd, void* data, std::size_t bytes) {
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = RetryOnInterrupt([&] { return ::read(fd, static_cast<char*>(data) + got, bytes - got); });
    if (n < 0) return -1;
    // End of input stops early without an error: asking for 10 bytes from a 4-byte file returns 4.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

bool WriteFully(int fd, const void* data, std::size_t bytes) {
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = RetryOnInterrupt([&] { return ::write(fd, static_cast<const char*>(data) + done, bytes - done); });
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace tovrangel::tool

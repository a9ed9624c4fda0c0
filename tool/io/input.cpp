/*
 * Wraps one file descriptor, or bytes held in memory, behind peeking, reading, draining and
 * seeking. Peek reads ahead into head_, and Read hands out head_ first before reading the
 * descriptor further, so bytes looked at while sniffing are still delivered. For a regular file,
 * the offset at open is kept in start_, which Size and SeekTo measure from. Pipes and FIFOs get -1
 * there, so they neither seek nor report a size. An Input made from bytes has no descriptor and
 * serves everything from head_.
 */
#include "tool/io/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "tool/io/posix_io.h"

namespace tovrangel::tool {
namespace {

std::runtime_error ReadError(const std::string& name) {
  return std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
}

// Reads until `bytes` have arrived or the input ends.
std::size_t ReadFd(int fd, char* data, std::size_t bytes, const std::string& name) {
  const long got = ReadFully(fd, data, bytes);
  // A negative result is a read error, thrown with errno's text.
  if (got < 0) throw ReadError(name);
  return static_cast<std::size_t>(got);
}

off_t StartOfRegularFile(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  // The current offset rather than zero, since standard input may be a file its parent has already
  // partly read.
  return ::lseek(fd, 0, SEEK_CUR);
}

}  // namespace

Input::Input(const std::string& path) {
  if (path == "-") {
    // Standard input is used but not opened here, so owner_ stays unset, as its header comment
    // says.
    fd_ = STDIN_FILENO;
    name_ = "standard input";
    start_ = StartOfRegularFile(fd_);
    return;
  }
  name_ = "'" + path + "'";
  // A FIFO opens once its writer does; a second open would wait for a second writer.
  owner_ = FileDescriptor(RetryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); }));
  if (!owner_.Valid()) throw ReadError(name_);
  fd_ = owner_.Get();
  struct stat info {};
  // A directory opens read-only without error, so it is rejected here with a plain reason.
  if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
    throw std::runtime_error("cannot read " + name_ + ": it is a directory");
  }
  start_ = StartOfRegularFile(fd_);
}

Input::Input(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

Input Input::FromBytes(std::string bytes, std::string name) {
  // An fd_ of -1 marks an input held wholly in head_.
  Input input(-1, std::move(name));
  input.head_ = std::move(bytes);
  return input;
}

Input::~Input() = default;

Input::Input(Input&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owner_(std::move(other.owner_)),
      name_(std::move(other.name_)),
      head_(std::move(other.head_)),
      head_used_(other.head_used_),
      start_(other.start_) {}

std::string_view Input::Peek(std::size_t bytes) {
  // Reads only the shortfall past what head_ holds, then shrinks head_ to what arrived. For
  // example, with 8 bytes held, Peek(16) asks for 8 more and keeps however many came.
  if (head_.size() < bytes && fd_ >= 0) {
    const std::size_t had = head_.size();
    head_.resize(bytes);
    head_.resize(had + ReadFd(fd_, head_.data() + had, bytes - had, name_));
  }
  return std::string_view(head_).substr(0, bytes);
}

std::size_t Input::Read(void* data, std::size_t bytes) {
  // head_used_ never passes head_.size(), so this is the unread rest of head_, which is zero once
  // it has all been handed out.
  const std::size_t from_head = std::min(bytes, head_.size() - head_used_);
  std::memcpy(data, head_.data() + head_used_, from_head);
  head_used_ += from_head;
  // An input in memory ends where head_ ends.
  if (from_head == bytes || fd_ < 0) return from_head;
  return from_head + ReadFd(fd_, static_cast<char*>(data) + from_head, bytes - from_head, name_);
}

void Input::ReadToEnd() {
  struct stat info {};
  // Regular files, inputs in memory and descriptors that fstat cannot inspect are left alone.
  if (fd_ < 0 || ::fstat(fd_, &info) != 0 || S_ISREG(info.st_mode)) return;
  char rest[65536];
  // Discards 64 KiB at a time until a read returns nothing.
  while (ReadFd(fd_, rest, sizeof rest, name_) > 0) {
  }
}

std::optional<uint64_t> Input::BytesLeft() const {
  const uint64_t in_head = head_.size() - head_used_;
  if (fd_ < 0) return in_head;
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return std::nullopt;
  // Clamped at zero where the position is past the file's end. For example, 10 peeked and unread
  // bytes at position 10 of a 1000-byte file give 10 + 990 = 1000.
  return in_head + static_cast<uint64_t>(std::max<off_t>(0, info.st_size - at));
}


std::optional<uint64_t> Input::Size() const {
  // Bytes in memory count whole, however many have been read.
  if (fd_ < 0) return head_.size();
  struct stat info {};
  if (start_ < 0 || ::fstat(fd_, &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(std::max<off_t>(0, info.st_size - start_));
}

bool Input::SeekTo(uint64_t offset) {
  if (fd_ < 0) {
    if (offset > head_.size()) return false;
    head_used_ = offset;
    return true;
  }
  // The bound keeps start_ + offset within off_t before the sum is formed.
  if (start_ < 0 || offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max() - start_) ||
      ::lseek(fd_, start_ + static_cast<off_t>(offset), SEEK_SET) < 0) {
    return false;
  }
  // A successful seek empties head_, since its bytes belong to the old position.
  head_.clear();
  head_used_ = 0;
  return true;
}

}  // namespace tovrangel::tool

// What the tool reads: a file, a FIFO, a process substitution or standard
// input, opened once. Its first bytes can be looked at before it is read, so
// that its kind is told from its content and a stream that cannot be rewound
// still reads whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tool/io/posix_io.h"

namespace tovrangel::tool {

class Input {
 public:
  // Opens `path`; "-" is standard input. Throws with the reason if it cannot
  // be read.
  explicit Input(const std::string& path);
  // Bytes in memory, as if read from a file called `name`.
  static Input FromBytes(std::string bytes, std::string name);
  ~Input();
  Input(Input&& other) noexcept;
  Input& operator=(Input&&) = delete;

  // What messages call it: 'in.png' or standard input.
  const std::string& Name() const { return name_; }

  // Up to `bytes` bytes from the start, fewer only if the input is shorter.
  // Nothing is consumed; only before the first Read.
  std::string_view Peek(std::size_t bytes);

  // Reads up to `bytes`; fewer only at the end of the input. Throws on a read
  // error.
  std::size_t Read(void* data, std::size_t bytes);

  // Reads a pipe or FIFO to its end, throwing away what is left, so that the
  // program writing it ends as it would have had everything been read (not
  // with a broken pipe after a container's last packet). Nothing for a file.
  void ReadToEnd();

  // For a regular file, the bytes not read yet; otherwise nothing.
  std::optional<uint64_t> BytesLeft() const;

  // For a regular file (and bytes in memory), its length from where it
  // started when opened; otherwise nothing.
  std::optional<uint64_t> Size() const;
  // Goes to `offset` bytes from that start, for readers that seek, such as
  // demuxers; false, going nowhere, where the input cannot seek.
  bool SeekTo(uint64_t offset);

 private:
  Input(int fd, std::string name);

  int fd_ = -1;            // -1 when all of it is in head_
  FileDescriptor owner_;  // fd_, where the input opened it (not standard input)
  std::string name_;
  std::string head_;  // bytes read ahead by Peek, handed out first by Read
  std::size_t head_used_ = 0;
  off_t start_ = -1;  // where a regular file stood when opened; -1 for anything else
};

}  // namespace tovrangel::tool

// Memory for large buffers that are filled again and again, such as the
// frames of a stream: it grows in place without copying what it holds, takes
// pages from the system only as they are first written (or populated), so
// that it costs no more than what was put in it, and takes them as huge pages
// where the system has them, so that filling it the first time costs few page
// faults.
#pragma once

#include <cstddef>
#include <utility>

namespace tovrangel::tool {

// A huge page, on x86-64 and most ARM64 systems.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

class GrowingBuffer {
 public:
  GrowingBuffer() = default;
  ~GrowingBuffer();
  GrowingBuffer(GrowingBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  GrowingBuffer& operator=(GrowingBuffer&& other) noexcept;

  std::byte* Data() const { return data_; }
  std::size_t Size() const { return size_; }

  // Grows to `bytes` or a little more (whole pages), keeping what it
  // holds, perhaps at a new address; throws std::bad_alloc where the system
  // has no room.
  void Grow(std::size_t bytes);

  // Takes the pages of bytes [from, to) now, as a first write would, so that
  // they can be taken on other threads than the one that fills them. Where
  // the system cannot, they come when first written.
  void Populate(std::size_t from, std::size_t to);

 private:
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tovrangel::tool

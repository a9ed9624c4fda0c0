#include "tool/io/growing_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <limits>
#include <new>

namespace tovrangel::tool {

GrowingBuffer::~GrowingBuffer() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

GrowingBuffer& GrowingBuffer::operator=(GrowingBuffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void GrowingBuffer::Grow(std::size_t bytes) {
  if (bytes <= size_) return;
  if (bytes > std::numeric_limits<std::size_t>::max() - kHugePageBytes) throw std::bad_alloc();
  // A buffer of a huge page or more in whole huge pages, which Linux maps
  // from a huge page's start; the pages past `bytes` are never written, and
  // so cost nothing. A smaller one stays in small pages, the least it costs.
  const bool huge = bytes >= kHugePageBytes;
  if (huge) bytes += (kHugePageBytes - bytes % kHugePageBytes) % kHugePageBytes;
  // mremap moves the pages themselves, never their bytes.
  void* grown = data_ == nullptr
                    ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                    : ::mremap(data_, size_, bytes, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<std::byte*>(grown);
  size_ = bytes;
  // A first write to a page faults, and in a virtual machine a fault can cost
  // more than the bytes (measured on the benchmark machine: 50 MB written
  // first in 420-790 ms in pages of 4 KiB, in 20-60 ms in huge pages of
  // 2 MiB). Advice only: without huge pages, small ones serve.
  if (huge) ::madvise(grown, bytes, MADV_HUGEPAGE);
}

void GrowingBuffer::Populate(std::size_t from, std::size_t to) {
#ifdef MADV_POPULATE_WRITE
  // madvise takes whole pages, from a page's start.
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  from -= from % page;
  if (from < to) ::madvise(data_ + from, to - from, MADV_POPULATE_WRITE);  // Linux 5.14 and later
#else
  (void)from;
  (void)to;
#endif
}

}  // namespace tovrangel::tool

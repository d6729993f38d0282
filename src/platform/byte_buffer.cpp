#include "platform/byte_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kelbo::platform {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} * 1024 * 1024;
constexpr std::uintptr_t kPage = 4096;

// Large buffers ask for transparent huge pages: filling 100 MiB then costs tens of page
// faults instead of tens of thousands. Only a hint; where it is unsupported nothing changes.
void preferHugePages(char* bytes, std::size_t capacity) {
#ifdef MADV_HUGEPAGE
  if (capacity < 2 * kHugePage) return;
  const auto start = reinterpret_cast<std::uintptr_t>(bytes) & ~(kPage - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(bytes) + capacity;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the page-aligned start of the buffer
  ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)bytes;
  (void)capacity;
#endif
}

}  // namespace

char* ByteBuffer::prepare(std::size_t min_free) {
  if (capacity_ - size_ < min_free) {
    const std::size_t wanted = std::max(size_ + min_free, capacity_ * 2);
    // realloc grows in place where it can, without the copy a new allocation would cost.
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
    void* grown = std::realloc(data_.get(), wanted);
    if (grown == nullptr) return nullptr;
    (void)data_.release();  // now owned as `grown`
    data_.reset(static_cast<char*>(grown));
    capacity_ = wanted;
    preferHugePages(data_.get(), capacity_);
  }
  return data_.get() + size_;
}

bool ByteBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return true;
  char* space = prepare(bytes.size());
  if (space == nullptr) return false;
  std::memcpy(space, bytes.data(), bytes.size());
  commit(bytes.size());
  return true;
}

}  // namespace kelbo::platform

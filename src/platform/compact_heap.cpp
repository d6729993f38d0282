#include "platform/compact_heap.hpp"

#include <malloc.h>

#include <condition_variable>
#include <mutex>

namespace kelbo::platform {
namespace {

constexpr int kArenas = 2;              // one per core of a small machine
constexpr int kThreshold = 128 * 1024;  // glibc's starting value, kept from growing

void tuneAllocator() {
  mallopt(M_ARENA_MAX, kArenas);
  mallopt(M_MMAP_THRESHOLD, kThreshold);
  mallopt(M_TRIM_THRESHOLD, kThreshold);
}

void trimUntilStopped(const std::stop_token& stop, std::chrono::milliseconds period) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  for (;;) {
    // Nothing notifies: the wait ends by the period or by the stop request.
    (void)wake.wait_for(lock, stop, period, [] { return false; });
    if (stop.stop_requested()) return;
    malloc_trim(0);
  }
}

}  // namespace

CompactHeap::CompactHeap(std::chrono::milliseconds period) {
  tuneAllocator();
  trimmer_ =
      std::jthread([period](const std::stop_token& stop) { trimUntilStopped(stop, period); });
}

}  // namespace kelbo::platform

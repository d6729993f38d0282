#pragma once

#include <chrono>
#include <thread>

namespace kelbo::platform {

// Keeps a long-running server's resident memory near its idle size after bursts of connection
// threads. The allocator is told to use few arenas and fixed trim thresholds (by default each
// thread may get an arena of its own that keeps its freed memory, and the thresholds grow with
// large allocations), and a thread hands freed heap pages back to the system every `period`.
// Start it after blocking the termination signals, as it is a thread of its own.
class CompactHeap {
 public:
  explicit CompactHeap(std::chrono::milliseconds period = std::chrono::seconds(2));
  CompactHeap(const CompactHeap&) = delete;
  CompactHeap& operator=(const CompactHeap&) = delete;
  ~CompactHeap() = default;  // the jthread stops and joins the trimmer

 private:
  std::jthread trimmer_;
};

}  // namespace kelbo::platform

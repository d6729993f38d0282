#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

#include "base/guarded.hpp"

namespace kelbo::dispatcher {

// Runs `work` on a thread of its own, once at once when `first_at_start` is set, then every
// `interval` until destroyed. A run is never cut short; the destructor waits for the one under
// way and then stops the thread, so no run outlives the owner of what it reaches.
class PeriodicTask {
 public:
  PeriodicTask(std::chrono::milliseconds interval, bool first_at_start, std::function<void()> work);
  ~PeriodicTask();
  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

 private:
  void loop(bool first_at_start);

  const std::chrono::milliseconds interval_;
  const std::function<void()> work_;
  Guarded<bool> stopping_{false};
  std::condition_variable stopped_;
  std::thread thread_;
};

}  // namespace kelbo::dispatcher

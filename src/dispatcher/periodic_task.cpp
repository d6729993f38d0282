/*
 * Repeats a callback on one thread, spending the time between runs in a timed wait that the
 * destructor ends early through a flag and a notification.
 */
#include "dispatcher/periodic_task.hpp"

#include <utility>

namespace kelbo::dispatcher {

PeriodicTask::PeriodicTask(std::chrono::milliseconds interval, bool first_at_start,
                           std::function<void()> work)
    : interval_(interval), work_(std::move(work)) {
  thread_ = std::thread([this, first_at_start] { loop(first_at_start); });
}

PeriodicTask::~PeriodicTask() {
  *stopping_.lock() = true;
  stopped_.notify_all();
  thread_.join();
}

void PeriodicTask::loop(bool first_at_start) {
  if (first_at_start) work_();
  for (;;) {
    {
      auto stopping = stopping_.lock();
      // Counted from the end of the previous run: a 60 s interval and 5 s runs put starts 65 s
      // apart.
      const auto deadline = std::chrono::steady_clock::now() + interval_;
      if (stopping.waitUntil(stopped_, deadline, [&] { return *stopping; })) return;
    }
    work_();
  }
}

}  // namespace kelbo::dispatcher

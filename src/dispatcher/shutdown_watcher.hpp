#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "platform/termination_signals.hpp"

namespace kelbo::dispatcher {

// Waits for SIGINT/SIGTERM on a thread of its own. The first one runs `on_first_signal` on
// another thread; a second one ends the process at once, whatever the shutdown is doing.
class ShutdownWatcher {
 public:
  ShutdownWatcher(platform::TerminationSignals& signals, std::function<void()> on_first_signal);
  ~ShutdownWatcher();  // stops watching; waits for the shutdown work if it started
  ShutdownWatcher(const ShutdownWatcher&) = delete;
  ShutdownWatcher& operator=(const ShutdownWatcher&) = delete;

  // Waits until the shutdown work has finished, if a signal started it.
  void waitForShutdownWork();

 private:
  void watch();

  platform::TerminationSignals& signals_;
  std::function<void()> onFirstSignal_;
  std::atomic<bool> finishing_{false};
  std::atomic<bool> shutdownStarted_{false};
  std::thread shutdownWork_;
  std::thread watcher_;
};

}  // namespace kelbo::dispatcher

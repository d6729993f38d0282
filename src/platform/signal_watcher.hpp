#pragma once

#include <functional>
#include <thread>

#include "base/guarded.hpp"
#include "platform/termination_signals.hpp"

namespace kelbo::platform {

// Waits for SIGINT and SIGTERM on a thread of its own. The first one starts `on_first` on
// another thread, so the watch goes on while it runs; each later one calls `on_repeat` with
// its number on the watching thread, or is dropped when `on_repeat` is empty.
class SignalWatcher {
 public:
  // `signals` must be constructed before any other thread starts and outlive the watcher.
  SignalWatcher(TerminationSignals& signals, std::function<void()> on_first,
                std::function<void(int)> on_repeat = {});
  // Stops watching and waits for `on_first` to return if a signal started it.
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // Waits until `on_first` has returned if a signal started it; returns at once otherwise.
  void waitForFirstSignalWork();

  // Starts `on_first` as the first signal would, for a shutdown the program decides on
  // itself; every signal after it then counts as a later one. Does nothing when `on_first`
  // has already started or the watcher is being destroyed. Safe from any thread but the one
  // running `on_first`.
  void startFirstSignalWork();

 private:
  struct Progress {
    bool finishing = false;
    bool first_seen = false;
    std::thread first_work;
  };

  void watch(TerminationSignals& signals);
  // Under the lock: starts `on_first` unless it has started; returns whether it did now.
  bool startFirstWorkOnce(Progress& progress);

  std::function<void()> on_first_;
  std::function<void(int)> on_repeat_;
  Guarded<Progress> progress_;
  std::thread watcher_;
};

}  // namespace kelbo::platform

#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "platform/termination_signals.hpp"

namespace kelbo::agent {

// A thread that waits for the first SIGINT or SIGTERM and then runs `on_first_signal` once.
// Signals after the first stay blocked and are dropped when `signals` goes away.
class SignalTask {
 public:
  // `signals` must be constructed before any other thread starts and outlive this task.
  SignalTask(platform::TerminationSignals& signals, std::function<void()> on_first_signal);
  // Ends the wait without running the callback if no signal came; waits for the callback
  // to return if one did.
  ~SignalTask();
  SignalTask(const SignalTask&) = delete;
  SignalTask& operator=(const SignalTask&) = delete;

 private:
  void run(platform::TerminationSignals& signals);

  std::function<void()> on_first_signal_;
  std::atomic<bool> finishing_{false};
  std::thread thread_;
};

}  // namespace kelbo::agent

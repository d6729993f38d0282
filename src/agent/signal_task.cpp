#include "agent/signal_task.hpp"

#include <pthread.h>
#include <signal.h>

#include <utility>

namespace kelbo::agent {

SignalTask::SignalTask(platform::TerminationSignals& signals, std::function<void()> on_first_signal)
    : on_first_signal_(std::move(on_first_signal)),
      thread_([this, &signals] { run(signals); }) {}

SignalTask::~SignalTask() {
  // A signal aimed at the waiting thread alone ends its wait; the flag tells it that this
  // one is ours. If a real signal got there first, the extra one stays blocked and is dropped.
  finishing_ = true;
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
}

void SignalTask::run(platform::TerminationSignals& signals) {
  signals.waitForNext();
  if (finishing_) return;
  on_first_signal_();
}

}  // namespace kelbo::agent

#include "platform/signal_watcher.hpp"

#include <pthread.h>
#include <signal.h>

#include <utility>

namespace kelbo::platform {

SignalWatcher::SignalWatcher(TerminationSignals& signals, std::function<void()> on_first,
                             std::function<void(int)> on_repeat)
    : on_first_(std::move(on_first)), on_repeat_(std::move(on_repeat)) {
  watcher_ = std::thread([this, &signals] { watch(signals); });
}

SignalWatcher::~SignalWatcher() {
  // Joined before the watch ends, so that a repeated signal still reaches `on_repeat` while
  // the first one's work is running.
  waitForFirstSignalWork();
  progress_.lock()->finishing = true;
  // A signal aimed at the watching thread alone ends its wait; the flag tells it that this
  // one is ours. If a real signal got there first, the extra one dies with the thread.
  pthread_kill(watcher_.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
  watcher_.join();
  waitForFirstSignalWork();  // a signal may have started it just before the watch ended
}

void SignalWatcher::waitForFirstSignalWork() {
  std::thread work = std::move(progress_.lock()->first_work);
  if (work.joinable()) work.join();
}

void SignalWatcher::startFirstSignalWork() {
  auto progress = progress_.lock();
  if (!progress->finishing) startFirstWorkOnce(*progress);
}

bool SignalWatcher::startFirstWorkOnce(Progress& progress) {
  if (progress.first_seen) return false;
  progress.first_seen = true;
  progress.first_work = std::thread(on_first_);
  return true;
}

void SignalWatcher::watch(TerminationSignals& signals) {
  for (;;) {
    const int signal_number = signals.waitForNext();
    {
      auto progress = progress_.lock();
      if (progress->finishing) return;
      if (startFirstWorkOnce(*progress)) continue;
    }
    if (on_repeat_) on_repeat_(signal_number);
  }
}

}  // namespace kelbo::platform

#include "dispatcher/shutdown_watcher.hpp"

#include <pthread.h>

#include <csignal>
#include <cstdlib>

#include "platform/logger.hpp"

namespace kelbo::dispatcher {

ShutdownWatcher::ShutdownWatcher(platform::TerminationSignals& signals,
                                 std::function<void()> on_first_signal)
    : signals_(signals), onFirstSignal_(std::move(on_first_signal)) {
  watcher_ = std::thread([this] { watch(); });
}

ShutdownWatcher::~ShutdownWatcher() {
  waitForShutdownWork();
  finishing_ = true;
  // The watcher sits in a signal wait: a signal aimed at its thread wakes it to leave.
  pthread_kill(watcher_.native_handle(), SIGTERM);
  watcher_.join();
  waitForShutdownWork();  // a signal may have started it just before we stopped watching
}

void ShutdownWatcher::waitForShutdownWork() {
  // Only the watcher thread starts the work, and it does so before setting the flag.
  if (shutdownStarted_ && shutdownWork_.joinable()) shutdownWork_.join();
}

void ShutdownWatcher::watch() {
  for (;;) {
    const int signal_number = signals_.waitForNext();
    if (finishing_) return;
    if (!shutdownStarted_) {
      shutdownWork_ = std::thread(onFirstSignal_);
      shutdownStarted_ = true;
      continue;
    }
    platform::logLine("dispatcher: second signal, exiting at once");
    std::_Exit(128 + signal_number);
  }
}

}  // namespace kelbo::dispatcher

#include "platform/termination_signals.hpp"

#include <pthread.h>

#include <cstdlib>
#include <initializer_list>

namespace kelbo::platform {
namespace {

sigset_t terminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Takes away the signals that arrived after the last wait and that the previous mask lets
// through, so that restoring it does not end the process with their default action.
void discardPendingUnblockedBy(const sigset_t& previous_mask) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    if (sigismember(&previous_mask, signal_number) == 1) continue;
    sigset_t only_this;
    sigemptyset(&only_this);
    sigaddset(&only_this, signal_number);
    // Pending at most once for the thread and once for the process.
    for (int round = 0; round < 2; ++round) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, signal_number) != 1) break;
      int taken = 0;
      sigwait(&only_this, &taken);  // returns at once: the signal is pending
    }
  }
}

}  // namespace

TerminationSignals::TerminationSignals() {
  const sigset_t set = terminationSet();
  pthread_sigmask(SIG_BLOCK, &set, &previous_mask_);
}

TerminationSignals::~TerminationSignals() {
  discardPendingUnblockedBy(previous_mask_);
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

int TerminationSignals::waitForNext() {
  const sigset_t set = terminationSet();
  int signal_number = 0;
  while (sigwait(&set, &signal_number) != 0) {
  }
  return signal_number;
}

void exitAtOnceFor(int signal_number) { std::_Exit(128 + signal_number); }

}  // namespace kelbo::platform

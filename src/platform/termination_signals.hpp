#pragma once

#include <signal.h>

namespace kelbo::platform {

// SIGINT and SIGTERM, taken over from their default action. Construct it on the main thread
// before any other thread starts, so that every thread inherits the blocked mask; after that
// the signals reach the process only through waitForNext().
class TerminationSignals {
 public:
  TerminationSignals();
  ~TerminationSignals();  // drops those still pending, then restores the previous mask
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Blocks until SIGINT or SIGTERM arrives; returns its number.
  int waitForNext();

 private:
  sigset_t previous_mask_;
};

// Ends the process at once, as a second signal during a shutdown asks: no destructor, exit
// handler or flush runs, and the status is the one a shell reports for a death by that signal
// (128 + its number).
[[noreturn]] void exitAtOnceFor(int signal_number);

}  // namespace kelbo::platform

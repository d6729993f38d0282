/*
 * Changes the process-wide SIGPIPE action at most once, and only if it is still the default.
 */
#include "platform/sigpipe.hpp"

#include <csignal>
#include <mutex>

namespace kelbo::platform {

void ignoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) != 0) return;
    // SIG_IGN returns here too, as nothing is left to change.
    if (current.sa_handler != SIG_DFL) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
  });
}

}  // namespace kelbo::platform

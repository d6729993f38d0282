#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "wire/messages.hpp"

namespace kelbo::agent {

struct WakeupListenerSettings {
  std::string relay_url;                 // base URL; "/register" is appended
  wire::agentRegistration registration;  // URL empty: derived from the LAN address and port
  bool all = false;                      // a wildcard was asked for explicitly
  std::int64_t port = 19999;
  std::string slot;            // reported by /healthz and to the dispatcher on exit
  std::string dispatcher_url;  // notified on exit when it and `slot` are set
};

// Registers with the relay, serves /wakeup, /pending and /healthz until the first SIGINT or
// SIGTERM, then deregisters and tells the dispatcher that the slot is free. Progress goes to
// standard error; standard output carries only the WAKEUP lines. After a signal every later
// failure is only reported, and the result is success; a second signal ends the process at
// once with status 128 + its number. A WAKEUP line that finds standard output's reader gone
// shuts down the same way, and the result is then "wakeup listener: standard output closed".
Status runWakeupListener(WakeupListenerSettings settings);

}  // namespace kelbo::agent

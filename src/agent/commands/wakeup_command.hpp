#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/commands/registration_flags.hpp"
#include "cli/command.hpp"

namespace kelbo::agent {

struct WakeupOptions {
  RegistrationFlags registration;
  std::int64_t port = 19999;
  std::string slot;
  std::string dispatcher_url;
};

// `agent wakeup`: the listener that prints a WAKEUP line per notification.
std::unique_ptr<cli::Command> makeWakeupCommand();

}  // namespace kelbo::agent

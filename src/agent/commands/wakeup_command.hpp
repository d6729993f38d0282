#pragma once

#include <memory>

#include "cli/command.hpp"

namespace kelbo::agent {

// `agent wakeup`: the listener that prints a WAKEUP line per notification.
std::unique_ptr<cli::Command> makeWakeupCommand();

}  // namespace kelbo::agent

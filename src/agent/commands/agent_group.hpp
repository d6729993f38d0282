#pragma once

#include <memory>

#include "cli/command.hpp"

namespace kelbo::agent {

// The `agent` group with wakeup, register, deregister, slot-info and done, in that order.
std::unique_ptr<cli::Command> makeAgentGroup();

}  // namespace kelbo::agent

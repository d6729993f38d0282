#pragma once

#include <memory>

#include "cli/command.hpp"

namespace kelbo::agent {

// `agent slot-info`: prints "slot=<name>\nport=<port>\n" for the working directory.
std::unique_ptr<cli::Command> makeSlotInfoCommand();

}  // namespace kelbo::agent

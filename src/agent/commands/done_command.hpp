#pragma once

#include <memory>

#include "cli/command.hpp"

namespace kelbo::agent {

// `agent done`: tells the dispatcher that this slot is free.
std::unique_ptr<cli::Command> makeDoneCommand();

}  // namespace kelbo::agent

#pragma once

#include <memory>

#include "cli/command.hpp"

namespace kelbo::dispatcher {

// `dispatcher run`: the long-running dispatcher service.
std::unique_ptr<cli::Command> makeRunCommand();

}  // namespace kelbo::dispatcher

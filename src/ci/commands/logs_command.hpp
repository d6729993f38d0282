#pragma once

#include <memory>

#include "cli/command.hpp"

namespace kelbo::ci {

// `ci logs`: lists runs or tasks, or prints task logs.
std::unique_ptr<cli::Command> makeLogsCommand();

}  // namespace kelbo::ci

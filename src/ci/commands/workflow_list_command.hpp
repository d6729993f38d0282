#pragma once

#include <memory>

#include "cli/command.hpp"

namespace kelbo::ci {

// `ci workflow list`: lists the repository's workflow files.
std::unique_ptr<cli::Command> makeWorkflowListCommand();

}  // namespace kelbo::ci

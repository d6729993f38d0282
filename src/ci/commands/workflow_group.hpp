#pragma once

#include <memory>

#include "cli/command.hpp"

namespace kelbo::ci {

// The `workflow` group with `list` and `run`, in that order.
std::unique_ptr<cli::Command> makeWorkflowGroup();

}  // namespace kelbo::ci

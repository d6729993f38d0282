#pragma once

#include <memory>

#include "cli/command.hpp"

namespace kelbo::ci {

// `ci workflow run <workflow-file>`: dispatches a workflow run; takes exactly one argument.
std::unique_ptr<cli::Command> makeWorkflowRunCommand();

}  // namespace kelbo::ci

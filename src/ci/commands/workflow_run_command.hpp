#pragma once

#include <memory>
#include <string>

#include "cli/command.hpp"

namespace kelbo::ci {

struct WorkflowRunOptions {
  std::string host;
  std::string repo;
  std::string ref;
};

// `ci workflow run <workflow-file>`: dispatches a workflow run; takes exactly one argument.
std::unique_ptr<cli::Command> makeWorkflowRunCommand();

}  // namespace kelbo::ci

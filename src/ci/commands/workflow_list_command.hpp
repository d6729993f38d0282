#pragma once

#include <memory>
#include <string>

#include "cli/command.hpp"

namespace kelbo::ci {

struct WorkflowListOptions {
  std::string host;
  std::string repo;
};

// `ci workflow list`: lists the repository's workflow files.
std::unique_ptr<cli::Command> makeWorkflowListCommand();

}  // namespace kelbo::ci

#pragma once

#include <memory>

#include "cli/command.hpp"

namespace kelbo::app {

// The whole command tree, built once: agent, ci, ci workflow, dispatcher.
std::unique_ptr<cli::Command> buildCommandTree();

}  // namespace kelbo::app

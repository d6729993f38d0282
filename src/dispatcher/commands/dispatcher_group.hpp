#pragma once

#include <memory>

#include "cli/command.hpp"

namespace kelbo::dispatcher {

// The `dispatcher` group with `run` and `broadcast`, in that order.
std::unique_ptr<cli::Command> makeDispatcherGroup();

}  // namespace kelbo::dispatcher

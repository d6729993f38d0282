#pragma once

#include <memory>

#include "cli/command.hpp"

namespace kelbo::ci {

// `ci watch`: follows a run until it has finished.
std::unique_ptr<cli::Command> makeWatchCommand();

}  // namespace kelbo::ci

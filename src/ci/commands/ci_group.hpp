#pragma once

#include <memory>

#include "cli/command.hpp"

namespace kelbo::ci {

// The `ci` group holding `logs`; `workflow` is attached to it afterwards.
std::unique_ptr<cli::Command> makeCiGroup();

}  // namespace kelbo::ci

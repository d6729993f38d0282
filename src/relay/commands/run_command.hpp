#pragma once

#include <memory>

#include "cli/command.hpp"

namespace kelbo::relay {

// `relay run`: the webhook relay service.
std::unique_ptr<cli::Command> makeRunCommand();

}  // namespace kelbo::relay

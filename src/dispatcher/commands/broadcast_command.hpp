#pragma once

#include <memory>

#include "cli/command.hpp"

namespace kelbo::dispatcher {

// `dispatcher broadcast`: posts a broadcast request to the local dispatcher.
std::unique_ptr<cli::Command> makeBroadcastCommand();

}  // namespace kelbo::dispatcher

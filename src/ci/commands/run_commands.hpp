#pragma once

#include <memory>

#include "cli/command.hpp"

namespace kelbo::ci {

// `ci cancel`: cancels a run.
std::unique_ptr<cli::Command> makeCancelCommand();

// `ci artifacts`: lists a run's artifacts or downloads one.
std::unique_ptr<cli::Command> makeArtifactsCommand();

}  // namespace kelbo::ci

#pragma once

#include <memory>

#include "cli/command.hpp"

namespace kelbo::agent {

// `agent register` and `agent deregister`: add or remove one relay registration without
// running a listener.
std::unique_ptr<cli::Command> makeRegisterCommand();
std::unique_ptr<cli::Command> makeDeregisterCommand();

}  // namespace kelbo::agent

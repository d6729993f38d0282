#pragma once

#include <memory>

#include "agent/commands/registration_flags.hpp"
#include "cli/command.hpp"

namespace kelbo::agent {

struct DeregisterOptions {
  RegistrationFlags registration;
};

// `agent deregister`: removes one relay registration without running a listener.
std::unique_ptr<cli::Command> makeDeregisterCommand();

}  // namespace kelbo::agent

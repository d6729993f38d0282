#pragma once

#include <memory>

#include "agent/commands/registration_flags.hpp"
#include "cli/command.hpp"

namespace kelbo::agent {

struct RegisterOptions {
  RegistrationFlags registration;
};

// `agent register`: adds one relay registration without running a listener.
std::unique_ptr<cli::Command> makeRegisterCommand();

}  // namespace kelbo::agent

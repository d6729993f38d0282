#pragma once

#include <string>

#include "cli/command.hpp"
#include "wire/messages.hpp"

namespace kelbo::agent {

// Defines the six relay registration flags that wakeup, register and deregister share:
// --relay into `relay`, --all into `all`, and --repo, --issue, --branch and --url into
// `registration`.
void addRegistrationFlags(cli::Command& command, std::string& relay,
                          wire::agentRegistration& registration, bool& all);

}  // namespace kelbo::agent

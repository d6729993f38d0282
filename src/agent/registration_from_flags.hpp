#pragma once

#include "agent/commands/registration_flags.hpp"
#include "wire/messages.hpp"

namespace kelbo::agent {

// The registration that the shared flags describe; --relay and --all are not part of it.
inline wire::agentRegistration registrationFromFlags(const RegistrationFlags& flags) {
  return wire::agentRegistration{flags.repo, flags.issue, flags.branch, flags.url};
}

}  // namespace kelbo::agent

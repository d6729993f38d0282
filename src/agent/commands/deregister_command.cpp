/*
 * Wires the one-shot deregister command: parsing fills a shared options struct, and the action
 * turns it into a registration and passes it with the relay URL to deregisterOnce.
 */
#include "agent/commands/deregister_command.hpp"

#include "agent/one_shot_registration.hpp"
#include "agent/registration_from_flags.hpp"

namespace kelbo::agent {
namespace {

Status runDeregister(const DeregisterOptions& options) {
  return deregisterOnce(options.registration.relay, registrationFromFlags(options.registration));
}

}  // namespace

std::unique_ptr<cli::Command> makeDeregisterCommand() {
  auto options = std::make_shared<DeregisterOptions>();
  auto command = std::make_unique<cli::Command>("deregister", "Deregister a wakeup URL from the relay (one-shot)");
  addRegistrationFlags(*command, options->registration);
  // Capturing the shared_ptr keeps the flag targets alive after this function returns.
  command->setAction([options](const cli::Arguments&) { return runDeregister(*options); });
  return command;
}

}  // namespace kelbo::agent

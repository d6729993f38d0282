/*
 * Builds the one-shot register command, whose parsed flags reach registerOnce as a relay URL plus
 * the registration made by registrationFromFlags.
 */
#include "agent/commands/register_command.hpp"

#include "agent/one_shot_registration.hpp"
#include "agent/registration_from_flags.hpp"

namespace kelbo::agent {
namespace {

Status runRegister(const RegisterOptions& options) {
  return registerOnce(options.registration.relay, registrationFromFlags(options.registration));
}

}  // namespace

std::unique_ptr<cli::Command> makeRegisterCommand() {
  // Heap-allocated and shared, because flag parsing and the action run after this function has
  // returned.
  auto options = std::make_shared<RegisterOptions>();
  auto command = std::make_unique<cli::Command>("register", "Register a wakeup URL with the relay (one-shot)");
  addRegistrationFlags(*command, options->registration);
  command->setAction([options](const cli::Arguments&) { return runRegister(*options); });
  return command;
}

}  // namespace kelbo::agent

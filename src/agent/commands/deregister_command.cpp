#include "agent/commands/deregister_command.hpp"

namespace kelbo::agent {
namespace {

Status runDeregister(const DeregisterOptions& /*options*/) {
  return Error("kelbo agent deregister: not available yet");
}

}  // namespace

std::unique_ptr<cli::Command> makeDeregisterCommand() {
  auto options = std::make_shared<DeregisterOptions>();
  auto command = std::make_unique<cli::Command>("deregister", "Deregister a wakeup URL from the relay (one-shot)");
  addRegistrationFlags(*command, options->registration);
  command->setAction([options](const cli::Arguments&) { return runDeregister(*options); });
  return command;
}

}  // namespace kelbo::agent

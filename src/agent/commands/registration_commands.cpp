/*
 * Builds both one-shot commands with one helper; they differ only in name, help text and the relay
 * function passed in. Parsing fills a shared OneShotFlags, and the action hands the relay URL and
 * registration to that function.
 */
#include "agent/commands/registration_commands.hpp"

#include <string>
#include <utility>

#include "agent/commands/registration_flags.hpp"
#include "agent/one_shot_registration.hpp"

namespace kelbo::agent {
namespace {

using RelayCall = Status (*)(const std::string& relay_url,
                             const wire::agentRegistration& registration);

struct OneShotFlags {
  std::string relay;
  wire::agentRegistration registration;
  bool all = false;  // accepted as wakeup accepts it; a one-shot call still needs a filter
};

// The two commands are mirror images: the same flags, another relay call.
std::unique_ptr<cli::Command> makeOneShotCommand(std::string use, std::string short_help,
                                                 RelayCall call) {
  // The flags are bound to fields of this struct, so it must outlive this function; the action's
  // copy of the shared_ptr sees to that.
  auto flags = std::make_shared<OneShotFlags>();
  auto command = std::make_unique<cli::Command>(std::move(use), std::move(short_help));
  addRegistrationFlags(*command, flags->relay, flags->registration, flags->all);
  // `all` is not passed on, so `register --all` without an issue or branch fails with "one of
  // --issue or --branch is required".
  command->setAction(
      [flags, call](const cli::Arguments&) { return call(flags->relay, flags->registration); });
  return command;
}

}  // namespace

std::unique_ptr<cli::Command> makeRegisterCommand() {
  return makeOneShotCommand("register", "Register a wakeup URL with the relay (one-shot)",
                            registerOnce);
}

std::unique_ptr<cli::Command> makeDeregisterCommand() {
  return makeOneShotCommand("deregister", "Deregister a wakeup URL from the relay (one-shot)",
                            deregisterOnce);
}

}  // namespace kelbo::agent

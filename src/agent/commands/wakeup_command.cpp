#include "agent/commands/wakeup_command.hpp"

#include <utility>

#include "agent/registration_from_flags.hpp"
#include "agent/wakeup_listener.hpp"

namespace kelbo::agent {
namespace {

constexpr const char* kLongHelp =
    "Starts an HTTP server that prints a WAKEUP line to stdout for each incoming\n"
    "notification. Registers with the relay on startup and deregisters on clean exit\n"
    "(SIGINT/SIGTERM), tying the registration lifecycle to the process.\n"
    "\n"
    "Point the Monitor tool at this command's stdout to receive wakeup notifications\n"
    "in the active Claude Code session.\n"
    "\n"
    "Examples:\n"
    "  kelbo agent wakeup --issue 144\n"
    "  kelbo agent wakeup --branch feat/my-feature\n"
    "  kelbo agent wakeup --all --slot kelbo-slot-1 --dispatcher-url http://127.0.0.1:18081";

Status runWakeup(const WakeupOptions& options) {
  WakeupListenerSettings settings;
  settings.relay_url = options.registration.relay;
  settings.registration = registrationFromFlags(options.registration);
  settings.all = options.registration.all;
  settings.port = options.port;
  settings.slot = options.slot;
  settings.dispatcher_url = options.dispatcher_url;
  return runWakeupListener(std::move(settings));
}

}  // namespace

std::unique_ptr<cli::Command> makeWakeupCommand() {
  auto options = std::make_shared<WakeupOptions>();
  auto command = std::make_unique<cli::Command>(
      "wakeup", "Start a local wakeup listener, register with the relay, and deregister on exit",
      kLongHelp);
  addRegistrationFlags(*command, options->registration);
  command->addIntFlag("port", &options->port, 19999, "local port for the wakeup listener");
  command->addStringFlag("slot", &options->slot, "", "slot name to report to dispatcher on exit");
  command->addStringFlag("dispatcher-url", &options->dispatcher_url, "",
                         "dispatcher base URL for slot-free notification on exit");
  command->setAction([options](const cli::Arguments&) { return runWakeup(*options); });
  return command;
}

}  // namespace kelbo::agent

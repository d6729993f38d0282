/*
 * Builds the command that runs the long-lived wakeup listener. Parsing writes the flags straight
 * into a shared WakeupListenerSettings, and the action passes that struct whole to
 * runWakeupListener, whose status becomes the command's result.
 */
#include "agent/commands/wakeup_command.hpp"

#include <string>

#include "agent/commands/registration_flags.hpp"
#include "agent/wakeup_listener.hpp"
#include "base/deployment.hpp"

namespace kelbo::agent {
namespace {

std::string longHelp() {
  // The literal stops right after --dispatcher-url so that the default URL completes the last
  // example; text added at its end would come between the two.
  return std::string(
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
             "  kelbo agent wakeup --all --slot kelbo-slot-1 --dispatcher-url ") +
         deployment::kDefaultDispatcherUrl;
}

}  // namespace

std::unique_ptr<cli::Command> makeWakeupCommand() {
  auto settings = std::make_shared<WakeupListenerSettings>();
  auto command = std::make_unique<cli::Command>(
      "wakeup", "Start a local wakeup listener, register with the relay, and deregister on exit",
      longHelp());
  addRegistrationFlags(*command, settings->relay_url, settings->registration, settings->all);
  // 19999 is the port the slot-info help lists for slot-1; by that table slot-2 would pass --port
  // 20000.
  command->addIntFlag("port", &settings->port, 19999, "local port for the wakeup listener");
  command->addStringFlag("slot", &settings->slot, "", "slot name to report to dispatcher on exit");
  // Unlike in `agent done`, the default is empty, so without the flag the settings carry no
  // dispatcher URL.
  command->addStringFlag("dispatcher-url", &settings->dispatcher_url, "",
                         "dispatcher base URL for slot-free notification on exit");
  command->setAction([settings](const cli::Arguments&) { return runWakeupListener(*settings); });
  return command;
}

}  // namespace kelbo::agent

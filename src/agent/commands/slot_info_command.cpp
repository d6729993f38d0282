/*
 * Prints the current directory's slot name and port as shell assignments. The action needs no
 * flags: it asks currentSlotInfo for both values and writes them in one call, or returns the
 * error.
 */
#include "agent/commands/slot_info_command.hpp"

#include <string>

#include "agent/slot_identity.hpp"
#include "base/deployment.hpp"
#include "platform/console.hpp"

namespace kelbo::agent {
namespace {

// By the table in this text the port is 19998 + N: slot-3 gives 20001.
std::string longHelp() {
  return std::string(
             "Derives the slot name and wakeup listener port from the current working\n"
             "directory path. Slot directories follow the naming convention kelbo-slot-N,\n"
             "where N maps to a fixed port: slot-1=19999, slot-2=20000, slot-3=20001, etc.\n"
             "\n"
             "Prints two lines:\n"
             "  slot=slot-N\n"
             "  port=NNNNN\n"
             "\n"
             "Use this at the start of a session to discover your slot's identity without\n"
             "consulting the documentation:\n"
             "\n"
             "  eval $(kelbo agent slot-info)   # sets $slot and $port in your shell\n"
             "  kelbo agent wakeup --branch feat/foo --slot $slot --dispatcher-url ") +
         deployment::kDefaultDispatcherUrl;
}

Status runSlotInfo() {
  // A failed lookup returns before anything is written, so the shell never sees half a pair.
  KELBO_TRY_ASSIGN(const SlotInfo info, currentSlotInfo());
  // The help text feeds this output to eval, so it must stay plain name=value lines.
  platform::writeStdout("slot=" + info.name + "\nport=" + std::to_string(info.port) + "\n");
  return success();
}

}  // namespace

std::unique_ptr<cli::Command> makeSlotInfoCommand() {
  auto command = std::make_unique<cli::Command>(
      "slot-info", "Print the slot name and wakeup listener port for the current worktree",
      longHelp());
  command->setAction([](const cli::Arguments&) { return runSlotInfo(); });
  return command;
}

}  // namespace kelbo::agent

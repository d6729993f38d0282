#include "agent/commands/done_command.hpp"

#include "agent/slot_completion.hpp"

namespace kelbo::agent {
namespace {

constexpr const char* kLongHelp =
    "Marks this slot as free in the dispatcher, making it available for the next\n"
    "assignment. Auto-detects the slot name from the current worktree path.\n"
    "\n"
    "Call this when the agent has finished its assigned work:\n"
    "\n"
    "  kelbo agent done\n"
    "  kelbo agent done --dispatcher-url http://127.0.0.1:18081";

Status runDone(const DoneOptions& options) {
  return markSlotDone(options.slot, options.dispatcher_url);
}

}  // namespace

std::unique_ptr<cli::Command> makeDoneCommand() {
  auto options = std::make_shared<DoneOptions>();
  auto command = std::make_unique<cli::Command>(
      "done", "Signal the dispatcher that this slot has finished its assigned work", kLongHelp);
  command->addStringFlag("slot", &options->slot, "",
                         "slot name (default: auto-detected from worktree path)");
  command->addStringFlag("dispatcher-url", &options->dispatcher_url, "http://127.0.0.1:18081",
                         "dispatcher base URL");
  command->setAction([options](const cli::Arguments&) { return runDone(*options); });
  return command;
}

}  // namespace kelbo::agent

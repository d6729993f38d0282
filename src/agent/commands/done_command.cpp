/*
 * Builds the command that reports a slot's work as finished. Parsing writes into a shared
 * DoneFlags; the action first resolves the summary from text or file, then passes slot, dispatcher
 * URL and summary to markSlotDone.
 */
#include "agent/commands/done_command.hpp"

#include <string>

#include "agent/slot_completion.hpp"
#include "base/deployment.hpp"

namespace kelbo::agent {
namespace {

struct DoneFlags {
  std::string slot;
  std::string dispatcher_url;
  std::string summary;
  std::string summary_file;
};

std::string longHelp() {
  // Starting from a std::string lets the default URL be appended, so the last example shows the
  // same address the flag falls back to.
  return std::string(
             "Marks this slot as free in the dispatcher, making it available for the next\n"
             "assignment. Auto-detects the slot name from the current worktree path.\n"
             "\n"
             "Call this when the agent has finished its assigned work:\n"
             "\n"
             "  kelbo agent done\n"
             "  kelbo agent done --dispatcher-url ") +
         deployment::kDefaultDispatcherUrl;
}

}  // namespace

std::unique_ptr<cli::Command> makeDoneCommand() {
  auto flags = std::make_shared<DoneFlags>();
  auto command = std::make_unique<cli::Command>(
      "done", "Signal the dispatcher that this slot has finished its assigned work", longHelp());
  // Empty means not given: markSlotDone then detects the name itself.
  command->addStringFlag("slot", &flags->slot, "",
                         "slot name (default: auto-detected from worktree path)");
  command->addStringFlag("dispatcher-url", &flags->dispatcher_url,
                         deployment::kDefaultDispatcherUrl, "dispatcher base URL");
  command->addStringFlag("summary", &flags->summary, "",
                         "what the agent did, shown on the issue (at most 64 KiB)");
  command->addStringFlag("summary-file", &flags->summary_file, "",
                         "read the summary from this file (- for standard input)");
  // The capture keeps the strings behind the flag pointers alive. A summary that cannot be read or
  // is too long ends the command here, before the dispatcher is contacted.
  command->setAction([flags](const cli::Arguments&) -> Status {
    KELBO_TRY_ASSIGN(const std::string summary, readSummary(flags->summary, flags->summary_file));
    return markSlotDone(flags->slot, flags->dispatcher_url, summary);
  });
  return command;
}

}  // namespace kelbo::agent

/*
 * Builds the parent command and attaches its two subcommands, each made by its own factory; the
 * group sets no action of its own.
 */
#include "dispatcher/commands/dispatcher_group.hpp"

#include "dispatcher/commands/broadcast_command.hpp"
#include "dispatcher/commands/run_command.hpp"

namespace kelbo::dispatcher {

std::unique_ptr<cli::Command> makeDispatcherGroup() {
  auto group = std::make_unique<cli::Command>(
      "dispatcher", "Non-LLM dispatcher that routes Forgejo events to Claude agent slots");
  group->addChild(makeRunCommand());
  group->addChild(makeBroadcastCommand());
  return group;
}

}  // namespace kelbo::dispatcher

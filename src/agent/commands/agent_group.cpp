/*
 * Builds the `agent` command tree: a parent command given no action here, with a freshly made
 * child for each subcommand.
 */
#include "agent/commands/agent_group.hpp"

#include "agent/commands/deregister_command.hpp"
#include "agent/commands/done_command.hpp"
#include "agent/commands/register_command.hpp"
#include "agent/commands/slot_info_command.hpp"
#include "agent/commands/wakeup_command.hpp"

namespace kelbo::agent {

std::unique_ptr<cli::Command> makeAgentGroup() {
  auto group = std::make_unique<cli::Command>(
      "agent", "Agent session utilities (relay registration, wakeup listener)");
  // Each factory returns a new unique_ptr, which is handed straight to the group.
  group->addChild(makeWakeupCommand());
  group->addChild(makeRegisterCommand());
  group->addChild(makeDeregisterCommand());
  group->addChild(makeSlotInfoCommand());
  group->addChild(makeDoneCommand());
  return group;
}

}  // namespace kelbo::agent

/*
 * Assembles the whole command hierarchy in one call: factories from the agent, ci, dispatcher and
 * relay modules supply the leaf commands, and a helper gathers them under named groups. Ownership
 * moves upwards, child into group and group into root, so the caller receives one pointer that
 * holds the tree. The position of an argument or of an addChild call decides where a command
 * stands among its siblings.
 */
#include "app/command_tree.hpp"

#include <string>
#include <utility>

#include "agent/commands/done_command.hpp"
#include "agent/commands/registration_commands.hpp"
#include "agent/commands/slot_info_command.hpp"
#include "agent/commands/wakeup_command.hpp"
#include "ci/commands/logs_command.hpp"
#include "ci/commands/run_commands.hpp"
#include "ci/commands/watch_command.hpp"
#include "ci/commands/workflow_list_command.hpp"
#include "ci/commands/workflow_run_command.hpp"
#include "dispatcher/commands/broadcast_command.hpp"
#include "dispatcher/commands/run_command.hpp"
#include "relay/commands/run_command.hpp"

namespace kelbo::app {
namespace {

// A command without an action of its own: it shows its help, listing `children` in this order.
template <typename... Children>
std::unique_ptr<cli::Command> group(std::string use, std::string short_help, Children... children) {
  // The comma fold below adds the children from left to right, so they keep their argument order
  // even though the factory calls themselves may be evaluated in any order.
  auto command = std::make_unique<cli::Command>(std::move(use), std::move(short_help));
  (command->addChild(std::move(children)), ...);
  return command;
}

}  // namespace

std::unique_ptr<cli::Command> buildCommandTree() {
  auto root = std::make_unique<cli::Command>("kelbo", "ZILT kelbo monorepo toolkit");
  root->addChild(group("agent", "Agent session utilities (relay registration, wakeup listener)",
                       agent::makeWakeupCommand(), agent::makeRegisterCommand(),
                       agent::makeDeregisterCommand(), agent::makeSlotInfoCommand(),
                       agent::makeDoneCommand()));
  // The nested group is itself an argument, so workflow becomes the second child of ci, between
  // the logs and watch commands.
  root->addChild(group("ci", "Interact with Forgejo Actions CI", ci::makeLogsCommand(),
                       group("workflow", "Manage Forgejo Actions workflows",
                             ci::makeWorkflowListCommand(), ci::makeWorkflowRunCommand()),
                       ci::makeWatchCommand(), ci::makeCancelCommand(),
                       ci::makeArtifactsCommand()));
  root->addChild(group("dispatcher",
                       "Non-LLM dispatcher that routes Forgejo events to Claude agent slots",
                       dispatcher::makeRunCommand(), dispatcher::makeBroadcastCommand()));
  root->addChild(group("relay", "Webhook relay: forwards Forgejo's events to registered URLs",
                       relay::makeRunCommand()));
  return root;
}

}  // namespace kelbo::app

/*
 * Builds the `ci` command with its `logs` child and hands ownership to the caller.
 */
#include "ci/commands/ci_group.hpp"

#include "ci/commands/logs_command.hpp"

namespace kelbo::ci {

std::unique_ptr<cli::Command> makeCiGroup() {
  auto group = std::make_unique<cli::Command>("ci", "Interact with Forgejo Actions CI");
  group->addChild(makeLogsCommand());
  return group;
}

}  // namespace kelbo::ci

/*
 * Assembles the workflow group from its two subcommands; the group sets no action of its own and
 * takes over ownership of both children.
 */
#include "ci/commands/workflow_group.hpp"

#include "ci/commands/workflow_list_command.hpp"
#include "ci/commands/workflow_run_command.hpp"

namespace kelbo::ci {

std::unique_ptr<cli::Command> makeWorkflowGroup() {
  auto group = std::make_unique<cli::Command>("workflow", "Manage Forgejo Actions workflows");
  group->addChild(makeWorkflowListCommand());
  group->addChild(makeWorkflowRunCommand());
  return group;
}

}  // namespace kelbo::ci

#include "ci/commands/workflow_list_command.hpp"

#include "base/deployment.hpp"
#include "ci/workflow_actions.hpp"

namespace kelbo::ci {
namespace {

Status runWorkflowList(const WorkflowListOptions& options) {
  return runCiWorkflowList(options);
}

}  // namespace

std::unique_ptr<cli::Command> makeWorkflowListCommand() {
  auto options = std::make_shared<WorkflowListOptions>();
  auto command = std::make_unique<cli::Command>("list", "List all workflows in the repo");
  command->addStringFlag("host", &options->host, deployment::kDefaultForgejoHost,
                         "Forgejo hostname");
  command->addStringFlag("repo", &options->repo, "olvenbrook/kelbo", "repo in owner/name form");
  command->setAction([options](const cli::Arguments&) { return runWorkflowList(*options); });
  return command;
}

}  // namespace kelbo::ci

#include "ci/commands/workflow_run_command.hpp"

#include "base/deployment.hpp"
#include "ci/workflow_actions.hpp"

namespace kelbo::ci {
namespace {

constexpr const char* kLongHelp =
    "Trigger a workflow_dispatch event for a workflow.\n"
    "\n"
    "The workflow argument is the filename of the workflow (e.g. "
    "publish-homebrew-packages.yml).\n"
    "\n"
    "Examples:\n"
    "  kelbo ci workflow run publish-homebrew-packages.yml\n"
    "  kelbo ci workflow run ci.yml --ref feat/my-branch";

// `workflow_file` is the single positional argument, checked by the command layer.
Status runWorkflowRun(const WorkflowRunOptions& options, const std::string& workflow_file) {
  return runCiWorkflowRun(options, workflow_file);
}

}  // namespace

std::unique_ptr<cli::Command> makeWorkflowRunCommand() {
  auto options = std::make_shared<WorkflowRunOptions>();
  auto command = std::make_unique<cli::Command>(
      "run <workflow-file>", "Dispatch a workflow_dispatch event", kLongHelp);
  command->addStringFlag("host", &options->host, deployment::kDefaultForgejoHost,
                         "Forgejo hostname");
  command->addStringFlag("repo", &options->repo, "olvenbrook/kelbo", "repo in owner/name form");
  command->addStringFlag("ref", &options->ref, "main",
                         "git ref (branch, tag, or SHA) to run the workflow on");
  command->requireExactArgs(1);
  command->setAction([options](const cli::Arguments& positional) {
    return runWorkflowRun(*options, positional.front());
  });
  return command;
}

}  // namespace kelbo::ci

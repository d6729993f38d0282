#include "ci/commands/workflow_run_command.hpp"

#include <string>
#include <utility>

#include "base/deployment.hpp"
#include "ci/workflow_run_action.hpp"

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

}  // namespace

std::unique_ptr<cli::Command> makeWorkflowRunCommand() {
  auto flags = std::make_shared<WorkflowRunOptions>();
  auto command = std::make_unique<cli::Command>("run <workflow-file>",
                                                "Dispatch a workflow_dispatch event", kLongHelp);
  command->addStringFlag("host", &flags->host, deployment::kDefaultForgejoHost, "Forgejo hostname");
  command->addStringFlag("repo", &flags->repo, deployment::kDefaultRepo, "repo in owner/name form");
  command->addStringFlag("ref", &flags->ref, "main",
                         "git ref (branch, tag, or SHA) to run the workflow on");
  command->addStringListFlag("input", &flags->inputs,
                             "workflow input as key=value (repeatable)");
  command->addBoolFlag("watch", &flags->watch, "follow the started run until it has finished");
  command->addDurationFlag("interval", &flags->interval, std::chrono::seconds(5),
                           "with --watch: time between two looks at the run");
  command->addDurationFlag("timeout", &flags->timeout, std::chrono::hours(1),
                           "with --watch: give up after this long");
  command->requireExactArgs(1);
  // The command layer has checked that there is exactly one positional argument.
  command->setAction([flags](const cli::Arguments& positional) {
    return runWorkflow(*flags, positional.front());
  });
  return command;
}

}  // namespace kelbo::ci

/*
 * Builds the command that dispatches a workflow, with optional following of the run it starts. The
 * flags write straight into a shared WorkflowRunOptions, so no second struct has to be copied over
 * before the work begins. The action passes those options and the workflow's file name to
 * runWorkflow, whose result is the command's result.
 */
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
  // The action holds a share of this struct, which keeps the fields bound to the flags valid until
  // the command runs.
  auto flags = std::make_shared<WorkflowRunOptions>();
  auto command = std::make_unique<cli::Command>("run <workflow-file>",
                                                "Dispatch a workflow_dispatch event", kLongHelp);
  command->addStringFlag("host", &flags->host, deployment::kDefaultForgejoHost, "Forgejo hostname");
  command->addStringFlag("repo", &flags->repo, deployment::kDefaultRepo, "repo in owner/name form");
  command->addStringFlag("ref", &flags->ref, "main",
                         "git ref (branch, tag, or SHA) to run the workflow on");
  // Short value words keep the flag column, and so every older line of the help, as it was.
  command->addStringListFlag("input", &flags->inputs, "workflow input key=value (repeatable)",
                             "k=v");
  command->addBoolFlag("watch", &flags->watch,
                       "follow the started run as ci watch does (every 5s, for up to 1h)");
  command->addDurationFlag("interval", &flags->interval, std::chrono::seconds(5),
                           "with --watch: time between two looks at the run");
  command->addDurationFlag("timeout", &flags->timeout, std::chrono::hours(1),
                           "with --watch: give up after this long");
  command->addBoolFlag("logs-on-failure", &flags->logs_on_failure,
                       "with --watch: print the last 100 lines of each failed task's log");
  // This command has no flags for the log storage, so the values are fixed here: namespace,
  // deployment, container and log prefix, in that order. They equal the defaults of the watch
  // command; change both together, or the two commands will look for logs in different places.
  flags->storage = {"dev", "forgejo", "forgejo", "/data/gitea/actions_log"};
  command->requireExactArgs(1);
  // The command layer has checked that there is exactly one positional argument.
  command->setAction([flags](const cli::Arguments& positional) {
    return runWorkflow(*flags, positional.front());
  });
  return command;
}

}  // namespace kelbo::ci

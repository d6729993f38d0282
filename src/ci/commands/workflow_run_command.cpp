#include "ci/commands/workflow_run_command.hpp"

#include <string>
#include <utility>

#include "base/deployment.hpp"
#include "base/quote.hpp"
#include "forgejo/forgejo_client.hpp"
#include "forgejo/token_resolution.hpp"
#include "platform/console.hpp"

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

struct WorkflowRunFlags {
  std::string host;
  std::string repo;
  std::string ref;
};

// Dispatches the workflow and confirms on standard output.
Status dispatchWorkflowFile(const WorkflowRunFlags& flags, const std::string& workflow_file) {
  KELBO_TRY_ASSIGN(std::string token, forgejo::resolveToken(flags.host));
  const auto client = forgejo::newForgejoClient(flags.host, flags.repo, std::move(token));

  if (Status sent = client.dispatchWorkflow(workflow_file, flags.ref); !sent) {
    return wrapError("dispatching workflow", sent.error());
  }
  platform::writeStdout("Dispatched " + workflow_file + " on ref " + quote(flags.ref) + "\n");
  return success();
}

}  // namespace

std::unique_ptr<cli::Command> makeWorkflowRunCommand() {
  auto flags = std::make_shared<WorkflowRunFlags>();
  auto command = std::make_unique<cli::Command>("run <workflow-file>",
                                                "Dispatch a workflow_dispatch event", kLongHelp);
  command->addStringFlag("host", &flags->host, deployment::kDefaultForgejoHost, "Forgejo hostname");
  command->addStringFlag("repo", &flags->repo, deployment::kDefaultRepo, "repo in owner/name form");
  command->addStringFlag("ref", &flags->ref, "main",
                         "git ref (branch, tag, or SHA) to run the workflow on");
  command->requireExactArgs(1);
  // The command layer has checked that there is exactly one positional argument.
  command->setAction([flags](const cli::Arguments& positional) {
    return dispatchWorkflowFile(*flags, positional.front());
  });
  return command;
}

}  // namespace kelbo::ci

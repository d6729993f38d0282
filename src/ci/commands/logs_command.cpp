/*
 * Defines the `logs` command: its help text, its flags with their defaults, and the action that
 * runs it. Each flag is bound to a field of one LogsOptions object, which the action later hands
 * to runCiLogs. Nothing here checks how flags are combined; the values are passed on as they
 * stand.
 */
#include "ci/commands/logs_command.hpp"

#include "base/deployment.hpp"
#include "ci/logs_action.hpp"

namespace kelbo::ci {
namespace {

constexpr const char* kLongHelp =
    "View CI run and task logs from Forgejo Actions.\n"
    "\n"
    "Token is read from the tea config file or $FORGEJO_TOKEN.\n"
    "kubectl context must have access to the Forgejo pod.\n"
    "\n"
    "Examples:\n"
    "  kelbo ci logs --pr 42              # list runs for a PR\n"
    "  kelbo ci logs --branch feat/foo    # list push-event runs for a branch\n"
    "  kelbo ci logs --run 862            # list tasks for run 862\n"
    "  kelbo ci logs --run 862 --logs     # print logs for all tasks in run 862\n"
    "  kelbo ci logs --task 1326 --logs   # print logs for a specific task";

}  // namespace

std::unique_ptr<cli::Command> makeLogsCommand() {
  // Shared because the flags get plain pointers into this object, which must still exist after
  // this function returns. The copy held by the action keeps it alive.
  auto options = std::make_shared<LogsOptions>();
  auto command =
      std::make_unique<cli::Command>("logs", "View Forgejo Actions run/task logs", kLongHelp);
  command->addStringFlag("host", &options->host, deployment::kDefaultForgejoHost,
                         "Forgejo hostname");
  command->addStringFlag("repo", &options->repo, deployment::kDefaultRepo,
                         "repo in owner/name form");
  command->addStringFlag("namespace", &options->namespace_name, "dev",
                         "Kubernetes namespace of the Forgejo pod");
  command->addStringFlag("deployment", &options->deployment, "forgejo",
                         "Deployment name for kubectl exec");
  command->addStringFlag("container", &options->container, "forgejo",
                         "Container name inside the pod");
  command->addStringFlag("log-prefix", &options->log_prefix, "/data/gitea/actions_log",
                         "path prefix in pod where action logs are stored");
  // The numeric flags `pr`, `run`, `task` and `tail` all default to 0, so runCiLogs receives the
  // same value for an omitted flag as for an explicit 0.
  command->addIntFlag("pr", &options->pr, 0, "PR number");
  command->addStringFlag("branch", &options->branch, "", "branch name (push-event runs only)");
  command->addIntFlag("run", &options->run, 0, "run index (user-visible number)");
  command->addIntFlag("task", &options->task, 0, "task (job) ID");
  command->addBoolFlag("logs", &options->logs, "fetch and print logs for selected task(s)");
  command->addBoolFlag("json", &options->json, "print listings as a JSON array");
  command->addBoolFlag("failed", &options->failed,
                       "with --run N --logs: only the logs of failed tasks");
  command->addIntFlag("tail", &options->tail, 0, "with --logs: only the last N lines of each log");
  // Registered as free text: a value other than the two named in the help is not refused at this
  // point.
  command->addStringFlag("from", &options->from, "kubectl",
                         "with --logs: read logs with kubectl, or from the api (Forgejo 16)");
  // Captures the pointer by value, not by reference, since the local `options` is gone by the time
  // the action runs. The fields are read only then, so they hold what was last stored in them.
  command->setAction([options](const cli::Arguments&) { return runCiLogs(*options); });
  return command;
}

}  // namespace kelbo::ci

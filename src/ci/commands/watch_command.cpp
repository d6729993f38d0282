/*
 * Builds the command that follows one run and turns its flags into a call of watchRun.
 * makeWatchCommand binds the flags to fields of a shared WatchFlags, and the action passes that
 * struct to watch when the command runs. watch checks that a target was given, resolves the token
 * for the host, creates the client and leaves the following itself to watchRun, whose Status
 * becomes the command's result.
 */
#include "ci/commands/watch_command.hpp"

#include <string>
#include <utility>

#include "base/deployment.hpp"
#include "ci/watch.hpp"
#include "forgejo/forgejo_client.hpp"
#include "forgejo/token_resolution.hpp"

namespace kelbo::ci {
namespace {

constexpr const char* kLongHelp =
    "Follow a Forgejo Actions run until it has finished.\n"
    "\n"
    "Prints a line whenever a task changes its status, then the run's result and page.\n"
    "Exits with 0 when the run succeeded and 1 when it failed or was cancelled. A run that\n"
    "does not exist yet (right after a push) is waited for until the time-out.\n"
    "\n"
    "Examples:\n"
    "  kelbo ci watch --run 862\n"
    "  kelbo ci watch --branch feat/foo --logs-on-failure\n"
    "  kelbo ci watch --pr 42 --interval 10s --timeout 30m";

struct WatchFlags {
  std::string host;
  std::string repo;
  WatchSettings settings;
};

Status watch(const WatchFlags& flags) {
  const WatchTarget& target = flags.settings.target;
  // Zero is the default of both numbers, so zero or less counts as not given: --run 0 alone ends
  // here. The check comes first, so that a missing target is reported before the token is looked
  // up.
  if (target.run <= 0 && target.pr <= 0 && target.branch.empty()) {
    return Error("one of --run, --branch or --pr is needed");
  }
  Result<std::string> token = forgejo::resolveToken(flags.host);
  if (!token) return std::move(token).error();
  const auto client = forgejo::newForgejoClient(flags.host, flags.repo, std::move(*token));
  return watchRun(client, flags.settings);
}

}  // namespace

std::unique_ptr<cli::Command> makeWatchCommand() {
  // The flags are bound to the addresses of these fields, and the action reads them after this
  // function has returned, so the struct cannot be a local variable.
  auto flags = std::make_shared<WatchFlags>();
  WatchSettings& settings = flags->settings;
  LogStorage& storage = settings.storage;
  auto command =
      std::make_unique<cli::Command>("watch", "Follow a run until it has finished", kLongHelp);
  command->addStringFlag("host", &flags->host, deployment::kDefaultForgejoHost, "Forgejo hostname");
  command->addStringFlag("repo", &flags->repo, deployment::kDefaultRepo, "repo in owner/name form");
  command->addIntFlag("run", &settings.target.run, 0, "run index (user-visible number)");
  command->addStringFlag("branch", &settings.target.branch, "",
                         "follow the newest run of this branch");
  command->addIntFlag("pr", &settings.target.pr, 0, "follow the newest run of this PR");
  command->addDurationFlag("interval", &settings.interval, std::chrono::seconds(5),
                           "time between two looks at the run");
  command->addDurationFlag("timeout", &settings.timeout, std::chrono::hours(1),
                           "give up after this long");
  command->addBoolFlag("logs-on-failure", &settings.logs_on_failure,
                       "print the last 100 lines of each failed task's log");
  command->addStringFlag("namespace", &storage.namespace_name, "dev",
                         "Kubernetes namespace of the Forgejo pod");
  command->addStringFlag("deployment", &storage.deployment, "forgejo",
                         "Deployment name for kubectl exec");
  command->addStringFlag("container", &storage.container, "forgejo",
                         "Container name inside the pod");
  command->addStringFlag("log-prefix", &storage.log_prefix, "/data/gitea/actions_log",
                         "path prefix in pod where action logs are stored");
  // The action's copy of the pointer keeps the struct, and with it the bound addresses, alive as
  // long as the action itself.
  command->setAction([flags](const cli::Arguments&) { return watch(*flags); });
  return command;
}

}  // namespace kelbo::ci

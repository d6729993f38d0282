/*
 * Prints logs or listings, depending on which options are set. runCiLogs checks the log source,
 * creates the client and picks one of three paths: a single task's log, the tasks of a run, or the
 * runs of a branch or pull request. Both log paths end in streamLog, which hides whether the text
 * comes from the pod or from the API. The pod path needs a task's ID and the API path its JobID,
 * so the API paths first obtain the job ids from the run's job list.
 */
#include "ci/logs_action.hpp"

#include <memory>
#include <string>

#include "base/quote.hpp"
#include "base/text.hpp"
#include "ci/ci_tables.hpp"
#include "ci/json_listings.hpp"
#include "ci/progress.hpp"
#include "ci/run_queries.hpp"
#include "ci/tail_sink.hpp"
#include "ci/task_logs.hpp"
#include "forgejo/forgejo_client.hpp"
#include "forgejo/token_resolution.hpp"
#include "platform/console.hpp"
#include "platform/process.hpp"

namespace kelbo::ci {
namespace {

using forgejo::forgejoClient;

// The values are matched by position and are all strings, so a swapped pair would still compile.
LogStorage storageOf(const LogsOptions& options) {
  return {options.namespace_name, options.deployment, options.container, options.log_prefix};
}

// runCiLogs lets only kubectl and api through, so false means kubectl here.
bool fromApi(const LogsOptions& options) { return options.from == "api"; }

// A task's log, from the pod through kubectl, or from the server's job-log endpoint.
Status streamLog(const LogsOptions& options, const forgejoClient& client,
                 platform::ProcessRunner& runner, const forgejo::ciTask& task,
                 platform::OutputSink& out) {
  if (!fromApi(options)) {
    return streamTaskLog(runner, storageOf(options), options.repo, task.ID, options.tail, out);
  }
  // The endpoint is asked for the whole log, and withTail cuts it to the last lines on this side;
  // the kubectl path passes the tail on instead.
  return withTail(options.tail, out, [&](platform::OutputSink& sink) -> Status {
    if (Status streamed = client.streamJobLog(task.JobID, sink); !streamed) {
      return wrapError(concat("reading the log of job ", task.JobID), streamed.error());
    }
    return success();
  });
}

Status printSingleTaskLog(const LogsOptions& options, const forgejoClient& client) {
  const auto runner = platform::makeProcessRunner();
  platform::DescriptorSink out = platform::standardOutputSink();
  // A bare record is enough, because streamLog reads no more of it than ID and JobID.
  forgejo::ciTask task;
  task.ID = options.task;
  if (fromApi(options)) {
    // Costs further requests and fails for an earlier attempt of a job, so it is done only where
    // the job id is needed.
    KELBO_TRY_ASSIGN(task.JobID, jobOfTask(client, options.task));
  }
  return streamLog(options, client, *runner, task, out);
}

Status printRunLogs(const LogsOptions& options, const forgejoClient& client,
                    const std::vector<forgejo::ciTask>& tasks) {
  const auto runner = platform::makeProcessRunner();
  platform::DescriptorSink out = platform::standardOutputSink();
  std::size_t failed = 0;
  // Shown while logs stream into a file or a pipe; on a terminal the logs themselves show it.
  Progress progress(tasks.size() > 1 && platform::stderrIsTerminal() &&
                    !platform::stdoutIsTerminal());
  std::size_t done = 0;
  for (const forgejo::ciTask& task : tasks) {
    progress.show(concat("[", ++done, "/", tasks.size(), "] fetching the log of task ", task.ID,
                         " (", task.Name, ")"));
    platform::writeStdout(
        concat("=== Task ", task.ID, ": ", task.Name, " [", task.Status, "] ===\n"));
    Status log = streamLog(options, client, *runner, task, out);
    // One failed log does not end the loop. The status line is erased first, so that the error
    // starts on a clean line.
    if (!log) {
      ++failed;
      progress.clear();
      platform::writeStderr("  error fetching logs: " + log.error().message() + "\n");
      continue;
    }
    platform::writeStdout("\n");
  }
  if (failed == 0) return success();
  // Fails the command even though the other logs were printed: one failure among three tasks gives
  // "fetching logs: 1 of 3 task logs failed".
  return Error(concat("fetching logs: ", failed, " of ", tasks.size(), " task logs failed"));
}

Status listTasksOfRun(const LogsOptions& options, const forgejoClient& client) {
  // The run first: its id names the list of its jobs on servers that have one. Without it the
  // tasks are still searched for, and the table stands without its header line.
  std::optional<forgejo::workflowRun> run;
  if (auto found = findRunByIndex(client, options.run)) run = std::move(*found);
  // Has three states: empty when the run was not found, otherwise whether the server offers the
  // job list. The check for API logs below counts empty as not offered.
  std::optional<bool> jobs_listed;
  auto tasks = run ? tasksOfRun(client, *run, jobs_listed) : tasksForRun(client, options.run);
  if (!tasks) return wrapError("fetching tasks", tasks.error());
  // Comes before the tests for an empty list, so that JSON output is an array even without tasks.
  // With --logs the JSON option has no effect.
  if (options.json && !options.logs) {
    platform::writeStdout(formatTasksJson(*tasks));
    return success();
  }
  if (tasks->empty()) {
    platform::writeStdout(concat("no tasks found for run ", options.run, "\n"));
    return success();
  }
  if (options.logs && options.failed) {
    // Keeps nothing but the status failure, so cancelled tasks are dropped as well.
    std::erase_if(*tasks, [](const forgejo::ciTask& task) { return task.Status != "failure"; });
    if (tasks->empty()) {
      platform::writeStdout(concat("no failed tasks in run ", options.run, "\n"));
      return success();
    }
  }
  if (options.logs && fromApi(options) && !jobs_listed.value_or(false)) {
    return needsForgejo16("reading logs from the API");
  }
  if (options.logs) return printRunLogs(options, client, *tasks);

  if (run) {
    platform::writeStdout(concat("Run ", run->IndexInRepo, ": ", run->Status, " [", run->PrettyRef,
                                 "] ", run->Title, "\n\n"));
  }
  printTaskList(*tasks);
  platform::writeStdout(
      concat("\nUse --run ", options.run,
             " --logs to print all logs, or --task <TASK_ID> --logs for one task.\n"));
  return success();
}

Status listRuns(const LogsOptions& options, const forgejoClient& client,
                const std::string& branch) {
  // A Result must hold something from the start; both branches below replace this error.
  Result<std::vector<forgejo::workflowRun>> runs = Error("");
  if (options.pr > 0) {
    // The heading would break the output for a JSON parser, so it is left out there.
    if (!options.json) {
      platform::writeStdout(concat("PR #", options.pr, " \u2192 branch: ", branch, "\n\n"));
    }
    runs = runsForPR(client, options.pr, branch);
  } else {
    runs = runsForBranch(client, branch.empty() ? "main" : branch);
  }
  if (!runs) return wrapError("fetching runs", runs.error());
  if (options.json) {
    platform::writeStdout(formatRunsJson(*runs));
    return success();
  }
  if (runs->empty()) {
    platform::writeStdout("no runs found\n");
    return success();
  }
  printRuns(*runs);
  platform::writeStdout(
      "\nUse --run <INDEX> to list tasks, or --run <INDEX> --logs to print logs.\n");
  return success();
}

}  // namespace

Status runCiLogs(const LogsOptions& options) {
  // Checked before any token or network work, so a mistyped source fails at once.
  if (options.from != "kubectl" && options.from != "api") {
    return Error("invalid --from " + quote(options.from) + ": expected kubectl or api");
  }
  KELBO_TRY_ASSIGN(std::string token, forgejo::resolveToken(options.host));
  const forgejoClient client =
      forgejo::newForgejoClient(options.host, options.repo, std::move(token));

  if (options.task != 0 && options.logs) return printSingleTaskLog(options, client);

  std::string branch = options.branch;
  // A branch given by the user is kept and saves the request for the pull request's head branch.
  if (options.pr > 0 && branch.empty()) {
    auto head = prBranch(client, options.pr);
    if (!head) return wrapError("fetching PR", head.error());
    branch = std::move(*head);
  }
  if (options.run != 0) return listTasksOfRun(options, client);
  return listRuns(options, client, branch);
}

}  // namespace kelbo::ci

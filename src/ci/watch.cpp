/*
 * Follows one CI run by polling the server until the run finishes or the time-out passes. Each
 * round locates the run, fetches its tasks, prints those whose status is new or changed, and then
 * either concludes or sleeps. The watcher carries state between rounds: the deadline, the pull
 * request's branch, whether the server lists jobs, and the last status printed for each task. A
 * failed query ends the watch at once, while a run that does not exist yet is simply waited for.
 */
#include "ci/watch.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "ci/progress.hpp"
#include "ci/run_queries.hpp"
#include "ci/tail_sink.hpp"
#include "cli/value_readers.hpp"
#include "json/writer.hpp"
#include "platform/console.hpp"
#include "platform/output_sink.hpp"
#include "platform/process.hpp"

namespace kelbo::ci {
namespace {

using Clock = std::chrono::steady_clock;
using forgejo::ciTask;
using forgejo::workflowRun;

constexpr std::int64_t kFailedLogLines = 100;

std::string clockTime() {
  // RFC 3339 local time; characters 11 to 18 are HH:MM:SS.
  return json::formatTime(std::chrono::system_clock::now()).substr(11, 8);
}

std::string runName(std::int64_t number) { return "run #" + std::to_string(number); }

// Holds the state of a single watch. The client and the settings are kept by reference and must
// outlive it, and the time-out starts counting at construction, on the steady clock, so changes to
// the system time do not move the deadline.
class RunWatcher {
 public:
  RunWatcher(const forgejo::forgejoClient& client, const WatchSettings& settings)
      : client_(client), settings_(settings), deadline_(Clock::now() + settings.timeout) {}

  Status watch() {
    std::optional<workflowRun> run;
    while (true) {
      if (Status located = locate(run); !located) return located;
      if (run) {
        auto tasks = tasksOfRun(client_, *run, jobs_listed_);
        if (!tasks) return wrapError("fetching tasks", tasks.error());
        // Comes before the check for a finished run, so that the tasks' last changes are printed
        // ahead of the concluding line.
        reportChanges(*tasks);
        if (isFinished(run->Status)) return conclude(*run, *tasks);
        progress_.show(runName(run->IndexInRepo) + " " + run->Status + ": " +
                       finishedCount(*tasks) + " of " + std::to_string(tasks->size()) +
                       " tasks finished");
      } else {
        progress_.show("waiting for " + awaited() + " to appear");
      }
      if (Status waited = sleepUntilNextPoll(run); !waited) return waited;
    }
  }

 private:
  // Finds the run to follow, or looks at it again once it is known.
  Status locate(std::optional<workflowRun>& run) {
    // Once a run has been found, its own number is used for every later lookup. A newer run on the
    // same branch or pull request therefore does not take over the watch half-way.
    const std::int64_t number = run ? run->IndexInRepo : settings_.target.run;
    if (number > 0) {
      auto found = findRunByIndex(client_, number);
      if (!found) return wrapError("fetching run", found.error());
      // When the server has no such run this leaves run empty, and the loop goes on waiting for
      // it.
      run = std::move(*found);
      return success();
    }
    auto candidates = settings_.target.pr > 0 ? runsOfPullRequest()
                                              : runsForBranch(client_, settings_.target.branch);
    if (!candidates) return wrapError("fetching runs", candidates.error());
    // The highest ID is taken instead of the first entry, because runsForPR appends pull request
    // runs after the branch's own and the joined list need not be newest first. An empty list
    // leaves run unset.
    const auto newest =
        std::max_element(candidates->begin(), candidates->end(),
                         [](const workflowRun& a, const workflowRun& b) { return a.ID < b.ID; });
    if (newest != candidates->end()) run = *newest;
    return success();
  }

  Result<std::vector<workflowRun>> runsOfPullRequest() {
    // The branch is asked for once and reused in later rounds. An empty name is a valid answer and
    // is kept too, since only an unset optional triggers the request.
    if (!pr_branch_) {
      auto branch = prBranch(client_, settings_.target.pr);
      if (!branch) return wrapError("fetching PR", branch.error());
      pr_branch_ = std::move(*branch);
    }
    return runsForPR(client_, settings_.target.pr, *pr_branch_);
  }

  std::string awaited() const {
    if (settings_.target.run > 0) return runName(settings_.target.run);
    if (settings_.target.pr > 0) return "a run of PR #" + std::to_string(settings_.target.pr);
    return "a run of branch " + settings_.target.branch;
  }

  static std::string finishedCount(const std::vector<ciTask>& tasks) {
    return std::to_string(std::count_if(
        tasks.begin(), tasks.end(), [](const ciTask& task) { return isFinished(task.Status); }));
  }

  void reportChanges(const std::vector<ciTask>& tasks) {
    // The listing is newest first; tasks are reported in the order they were created.
    for (auto task = tasks.rbegin(); task != tasks.rend(); ++task) {
      // A task seen for the first time is inserted and printed with whatever status it has;
      // afterwards only a difference prints. A task polled as "running", "running", "success"
      // gives two lines.
      auto [known, added] = statuses_.try_emplace(task->ID, task->Status);
      if (!added && known->second == task->Status) continue;
      known->second = task->Status;
      printLine(clockTime() + " task " + std::to_string(task->ID) + " " + task->Name + ": " +
                task->Status + "\n");
    }
  }

  void printLine(const std::string& line) {
    progress_.clear();
    platform::writeStdout(line);
  }

  // The deadline is checked only here, after a poll, so even a time-out of 0 allows one look at
  // the run.
  Status sleepUntilNextPoll(const std::optional<workflowRun>& run) {
    const auto now = Clock::now();
    if (now >= deadline_) {
      progress_.clear();
      const std::string what = run ? runName(run->IndexInRepo) + " to finish" : awaited();
      return Error("timed out after " + cli::durationText(settings_.timeout) + " waiting for " +
                   what);
    }
    // The sleep is cut to the time left, so that a last poll happens at the deadline. Ignoring the
    // time of the requests, an interval of 5 s and a time-out of 12 s sleep 5, 5 and 2 s, then
    // poll once more before giving up.
    std::this_thread::sleep_for(std::min<Clock::duration>(settings_.interval, deadline_ - now));
    return success();
  }

  Status conclude(const workflowRun& run, const std::vector<ciTask>& tasks) {
    printLine(runName(run.IndexInRepo) + ": " + run.Status + " " + run.HTMLURL + "\n");
    if (!isFailure(run.Status)) return success();
    if (settings_.logs_on_failure) printFailedLogs(tasks);
    return Error(runName(run.IndexInRepo) + " finished with " + run.Status);
  }

  void printFailedLogs(const std::vector<ciTask>& tasks) {
    const auto runner = platform::makeProcessRunner();
    platform::DescriptorSink out = platform::standardOutputSink();
    for (const ciTask& task : tasks) {
      // A cancelled run also counts as failed, but its cancelled tasks are passed over here: only
      // tasks that failed themselves have their log shown.
      if (task.Status != "failure") continue;
      platform::writeStdout("=== Task " + std::to_string(task.ID) + ": " + task.Name + " [" +
                            task.Status + "] ===\n");
      Status log =
          streamTaskLog(*runner, settings_.storage, client_.repo, task.ID, kFailedLogLines, out);
      // A log that cannot be read is reported on standard error and the next task is tried, so the
      // watch still ends with the run's own failure.
      if (!log) {
        platform::writeStderr("  error fetching logs: " + log.error().message() + "\n");
        continue;
      }
      platform::writeStdout("\n");
    }
  }

  const forgejo::forgejoClient& client_;
  const WatchSettings& settings_;
  const Clock::time_point deadline_;
  Progress progress_;
  std::optional<std::string> pr_branch_;
  std::optional<bool> jobs_listed_;  // whether the server lists a run's jobs, once known
  std::map<std::int64_t, std::string> statuses_;  // the last status shown of each task
};

}  // namespace

// The comparison is exact, and a status outside this list counts as unfinished, so a run with an
// unknown status is polled until the time-out.
bool isFinished(std::string_view status) {
  static constexpr std::array<std::string_view, 4> kFinished{"success", "failure", "cancelled",
                                                             "skipped"};
  return std::find(kFinished.begin(), kFinished.end(), status) != kFinished.end();
}

bool isFailure(std::string_view status) { return status == "failure" || status == "cancelled"; }

Status watchRun(const forgejo::forgejoClient& client, const WatchSettings& settings) {
  // Without this check, sleep_for would return at once and the loop would query the server without
  // pause.
  if (settings.interval.count() <= 0) return Error("the interval must be above 0");
  return RunWatcher(client, settings).watch();
}

}  // namespace kelbo::ci

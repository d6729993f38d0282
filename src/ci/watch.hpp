#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "ci/task_logs.hpp"
#include "forgejo/forgejo_client.hpp"
#include "forgejo/forgejo_records.hpp"

namespace kelbo::ci {

// Which run to follow: run by number when above 0, else the newest run of the pull request
// (pr above 0) or of the branch.
struct WatchTarget {
  std::int64_t run = 0;
  std::int64_t pr = 0;
  std::string branch;
};

struct WatchSettings {
  WatchTarget target;
  std::chrono::milliseconds interval{std::chrono::seconds(5)};
  std::chrono::milliseconds timeout{std::chrono::hours(1)};
  bool logs_on_failure = false;
  LogStorage storage;  // where the logs of failed tasks are read with logs_on_failure
};

// Statuses after which a run or task changes no more.
bool isFinished(std::string_view status);
// The finished statuses that count as a failed run.
bool isFailure(std::string_view status);

// Polls until the run has finished, waiting for it to appear first: prints a line
// "<HH:MM:SS> task <id> <name>: <status>" whenever a task's status changes, then
// "run #<number>: <status> <url>". Succeeds when the run succeeded (or was skipped); fails with
// "run #<number> finished with <status>" (after the last 100 lines of each failed task's log,
// with logs_on_failure), or once the time-out has passed.
Status watchRun(const forgejo::forgejoClient& client, const WatchSettings& settings);

}  // namespace kelbo::ci

#include "ci/run_queries.hpp"

#include <algorithm>
#include <cstddef>
#include <unordered_set>
#include <utility>

#include "net/query_escape.hpp"

namespace kelbo::ci {
namespace {

using forgejo::workflowRun;

constexpr int kMaxTaskPages = 10;
constexpr std::int64_t kRunsBelowToGiveUp = 100;
constexpr std::size_t kBranchRuns = 20;
constexpr std::size_t kLatestRuns = 50;
// Reading every run stops here, 50,000 runs at the server's default page size.
constexpr int kMaxRunPages = 1000;

std::string reposPath(const forgejo::forgejoClient& client) { return "repos/" + client.repo; }

Result<forgejo::runListReply> runListAt(const forgejo::forgejoClient& client,
                                        const std::string& path) {
  forgejo::runListReply reply;
  KELBO_TRY(client.get(path, reply));
  return reply;
}

// run - 100 without signed overflow: wraps around at the bottom of the range.
std::int64_t giveUpBelow(std::int64_t run) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(run) -
                                   static_cast<std::uint64_t>(kRunsBelowToGiveUp));
}

bool isOfBranch(const workflowRun& run, const std::string& full_ref, std::string_view branch) {
  // The record has no ref of its own: the short ref, and the full one where the event names it
  // (a tag of the same name has the same short ref).
  return run.PrettyRef == branch && forgejo::payloadRef(run).value_or(full_ref) == full_ref;
}

bool newestFirst(const std::vector<workflowRun>& runs) {
  return std::adjacent_find(runs.begin(), runs.end(), [](const auto& a, const auto& b) {
           return a.ID <= b.ID;
         }) == runs.end();
}

void sortNewestFirst(std::vector<workflowRun>& runs) {
  std::stable_sort(runs.begin(), runs.end(),
                   [](const workflowRun& a, const workflowRun& b) { return a.ID > b.ID; });
}

// A listing page the server answered as asked (newest first), or one that holds every match
// so that sorting it makes it so. Servers before Forgejo 15 order runs in no particular way.
bool usableAsNewestFirst(forgejo::runListReply& reply) {
  if (std::ssize(reply.Runs) >= reply.TotalCount) {
    sortNewestFirst(reply.Runs);
    return true;
  }
  return newestFirst(reply.Runs);
}

// Every run of the repository, newest first, read once when first needed: for servers that
// ignore a listing's ref filter and order.
class EveryRun {
 public:
  explicit EveryRun(const forgejo::forgejoClient& client) : client_(client) {}

  Result<const std::vector<workflowRun>*> get() {
    if (!runs_) {
      std::vector<workflowRun> runs;
      for (int page = 1; page <= kMaxRunPages; ++page) {
        KELBO_TRY_ASSIGN(forgejo::runListReply reply,
                         runListAt(client_, reposPath(client_) + "/actions/runs?limit=50&page=" +
                                                std::to_string(page)));
        if (reply.Runs.empty()) break;
        std::move(reply.Runs.begin(), reply.Runs.end(), std::back_inserter(runs));
        if (std::ssize(runs) >= reply.TotalCount) break;
      }
      sortNewestFirst(runs);
      runs_ = std::move(runs);
    }
    return &*runs_;
  }

 private:
  const forgejo::forgejoClient& client_;
  std::optional<std::vector<workflowRun>> runs_;
};

Result<std::vector<workflowRun>> branchRuns(const forgejo::forgejoClient& client,
                                            std::string_view branch, EveryRun& every_run) {
  const std::string full_ref = "refs/heads/" + std::string(branch);
  KELBO_TRY_ASSIGN(forgejo::runListReply reply,
                   runListAt(client, reposPath(client) + "/actions/runs?ref=" +
                                         net::queryEscape(full_ref) + "&limit=20&page=1"));
  const bool filtered = std::all_of(reply.Runs.begin(), reply.Runs.end(), [&](const auto& run) {
    return isOfBranch(run, full_ref, branch);
  });
  if (filtered && usableAsNewestFirst(reply)) return std::move(reply.Runs);

  KELBO_TRY_ASSIGN(const std::vector<workflowRun>* every, every_run.get());
  std::vector<workflowRun> runs;
  for (const workflowRun& run : *every) {
    if (runs.size() == kBranchRuns) break;
    if (isOfBranch(run, full_ref, branch)) runs.push_back(run);
  }
  return runs;
}

Result<std::vector<workflowRun>> latestRuns(const forgejo::forgejoClient& client,
                                            EveryRun& every_run) {
  KELBO_TRY_ASSIGN(forgejo::runListReply reply,
                   runListAt(client, reposPath(client) + "/actions/runs?limit=50&page=1"));
  if (usableAsNewestFirst(reply)) return std::move(reply.Runs);
  KELBO_TRY_ASSIGN(const std::vector<workflowRun>* every, every_run.get());
  const auto latest = static_cast<std::ptrdiff_t>(std::min(every->size(), kLatestRuns));
  return std::vector<workflowRun>(every->begin(), every->begin() + latest);
}

}  // namespace

Result<std::vector<forgejo::workflowRun>> runsForBranch(const forgejo::forgejoClient& client,
                                                        std::string_view branch) {
  EveryRun every_run(client);
  return branchRuns(client, branch, every_run);
}

Result<std::vector<forgejo::workflowRun>> runsForPR(const forgejo::forgejoClient& client,
                                                    std::int64_t pr, std::string_view branch) {
  EveryRun every_run(client);
  KELBO_TRY_ASSIGN(std::vector<workflowRun> merged, branchRuns(client, branch, every_run));
  KELBO_TRY_ASSIGN(std::vector<workflowRun> latest, latestRuns(client, every_run));

  // Appended rather than `"#" + …`: GCC 12 at -O3 reports a false -Wrestrict overlap in the
  // string insert that form makes.
  std::string wanted_ref = "#";
  wanted_ref += std::to_string(pr);
  std::unordered_set<std::int64_t> seen;
  for (const workflowRun& run : merged) seen.insert(run.ID);
  for (workflowRun& run : latest) {
    if (run.PrettyRef == wanted_ref && seen.insert(run.ID).second) merged.push_back(std::move(run));
  }
  return merged;
}

Result<std::optional<forgejo::workflowRun>> findRunByIndex(const forgejo::forgejoClient& client,
                                                           std::int64_t index) {
  KELBO_TRY_ASSIGN(forgejo::runListReply reply,
                   runListAt(client, reposPath(client) + "/actions/runs?run_number=" +
                                         std::to_string(index) + "&limit=1&page=1"));
  // A server that ignores the run_number filter answers with some other run instead.
  if (reply.Runs.empty() || reply.Runs.front().IndexInRepo != index) {
    return std::optional<forgejo::workflowRun>();
  }
  return std::optional<forgejo::workflowRun>(std::move(reply.Runs.front()));
}

Result<forgejo::workflowRun> runByIndex(const forgejo::forgejoClient& client, std::int64_t index) {
  KELBO_TRY_ASSIGN(std::optional<forgejo::workflowRun> found, findRunByIndex(client, index));
  if (!found) return Error("run " + std::to_string(index) + " not found");
  return std::move(*found);
}

Result<std::vector<forgejo::ciTask>> tasksForRun(const forgejo::forgejoClient& client,
                                                 std::int64_t run) {
  std::vector<forgejo::ciTask> found;
  std::int64_t listed = 0;
  for (int page = 1; page <= kMaxTaskPages; ++page) {
    forgejo::taskListReply reply;
    const std::string path =
        reposPath(client) + "/actions/tasks?limit=50&page=" + std::to_string(page);
    KELBO_TRY(client.get(path, reply));
    for (const forgejo::ciTask& task : reply.Tasks) {
      if (task.RunNumber == run) found.push_back(task);
    }
    // The server may hand out fewer tasks a page than asked for: only the count of every
    // task tells that the listing is done.
    listed += std::ssize(reply.Tasks);
    if (reply.Tasks.empty() || listed >= reply.TotalCount) break;
    if (reply.Tasks.back().RunNumber < giveUpBelow(run)) break;
  }
  return found;
}

Result<std::optional<std::vector<forgejo::ciTask>>> tasksFromJobs(
    const forgejo::forgejoClient& client, const forgejo::workflowRun& run) {
  std::vector<forgejo::RunJob> jobs;
  KELBO_TRY_ASSIGN(const bool served, client.getIfServed(reposPath(client) + "/actions/runs/" +
                                                             std::to_string(run.ID) + "/jobs",
                                                         jobs));
  if (!served) return std::optional<std::vector<forgejo::ciTask>>();
  std::vector<forgejo::ciTask> tasks;
  for (const forgejo::RunJob& job : jobs) {
    if (job.TaskID == 0) continue;  // no runner has taken it yet: it has no task
    tasks.push_back({.ID = job.TaskID,
                     .Name = job.Name,
                     .RunNumber = run.IndexInRepo,
                     .HeadBranch = run.PrettyRef,
                     .Status = job.Status,
                     .DisplayTitle = run.Title,
                     .Created = {},
                     .Updated = {},
                     .JobID = job.ID});
  }
  // Newest first, as the tasks listing has them.
  std::sort(tasks.begin(), tasks.end(),
            [](const forgejo::ciTask& a, const forgejo::ciTask& b) { return a.ID > b.ID; });
  return std::optional<std::vector<forgejo::ciTask>>(std::move(tasks));
}

Result<std::vector<forgejo::ciTask>> tasksOfRun(const forgejo::forgejoClient& client,
                                                const forgejo::workflowRun& run,
                                                std::optional<bool>& jobs_listed) {
  if (jobs_listed.value_or(true)) {
    KELBO_TRY_ASSIGN(auto tasks, tasksFromJobs(client, run));
    jobs_listed = tasks.has_value();
    if (tasks) return std::move(*tasks);
  }
  return tasksForRun(client, run.IndexInRepo);
}

Error needsForgejo16(const std::string& what) {
  return Error(what + ": the server does not offer this; it needs Forgejo 16 or later");
}

Result<std::int64_t> jobOfTask(const forgejo::forgejoClient& client, std::int64_t task_id) {
  std::optional<forgejo::ciTask> task;
  std::int64_t listed = 0;
  for (int page = 1; page <= kMaxTaskPages && !task; ++page) {
    forgejo::taskListReply reply;
    KELBO_TRY(client.get(reposPath(client) + "/actions/tasks?limit=50&page=" + std::to_string(page),
                         reply));
    for (const forgejo::ciTask& listed_task : reply.Tasks) {
      if (listed_task.ID == task_id) task = listed_task;
    }
    listed += std::ssize(reply.Tasks);
    // Newest first: a page that ends below the task held it, if the listing has it at all.
    if (reply.Tasks.empty() || listed >= reply.TotalCount || reply.Tasks.back().ID < task_id) {
      break;
    }
  }
  if (!task) return Error("task " + std::to_string(task_id) + " not found");
  KELBO_TRY_ASSIGN(const forgejo::workflowRun run, runByIndex(client, task->RunNumber));
  KELBO_TRY_ASSIGN(const auto tasks, tasksFromJobs(client, run));
  if (!tasks) return needsForgejo16("reading logs from the API");
  for (const forgejo::ciTask& job_task : *tasks) {
    if (job_task.ID == task_id) return job_task.JobID;
  }
  return Error("task " + std::to_string(task_id) +
               " is an earlier attempt of its job; the API serves the latest one");
}

Result<std::string> prBranch(const forgejo::forgejoClient& client, std::int64_t pr) {
  forgejo::prResponse reply;
  KELBO_TRY(client.get(reposPath(client) + "/pulls/" + std::to_string(pr), reply));
  return std::move(reply.Head.Ref);
}

}  // namespace kelbo::ci

#include "ci/run_queries.hpp"

#include <unordered_set>
#include <utility>

#include "net/query_escape.hpp"

namespace kelbo::ci {
namespace {

constexpr std::size_t kTaskPageSize = 50;
constexpr int kMaxTaskPages = 10;
constexpr std::int64_t kRunsBelowToGiveUp = 100;

std::string reposPath(const forgejo::forgejoClient& client) { return "repos/" + client.repo; }

Result<std::vector<forgejo::workflowRun>> runsAt(const forgejo::forgejoClient& client,
                                                 const std::string& path) {
  forgejo::runListReply reply;
  if (Status got = client.get(path, reply); !got) return std::move(got).error();
  return std::move(reply.Runs);
}

// run - 100 without signed overflow: wraps around at the bottom of the range.
std::int64_t giveUpBelow(std::int64_t run) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(run) -
                                   static_cast<std::uint64_t>(kRunsBelowToGiveUp));
}

}  // namespace

Result<std::vector<forgejo::workflowRun>> runsForBranch(const forgejo::forgejoClient& client,
                                                        std::string_view branch) {
  const std::string ref = net::queryEscape("refs/heads/" + std::string(branch));
  return runsAt(client, reposPath(client) + "/actions/runs?ref=" + ref + "&limit=20");
}

Result<std::vector<forgejo::workflowRun>> runsForPR(const forgejo::forgejoClient& client,
                                                    std::int64_t pr, std::string_view branch) {
  auto branch_runs = runsForBranch(client, branch);
  if (!branch_runs) return std::move(branch_runs).error();
  auto latest = runsAt(client, reposPath(client) + "/actions/runs?limit=50");
  if (!latest) return std::move(latest).error();

  // Appended rather than `"#" + …`: GCC 12 at -O3 reports a false -Wrestrict overlap in the
  // string insert that form makes.
  std::string wanted_ref = "#";
  wanted_ref += std::to_string(pr);
  std::vector<forgejo::workflowRun> merged = std::move(*branch_runs);
  std::unordered_set<std::int64_t> seen;
  for (const forgejo::workflowRun& run : merged) seen.insert(run.ID);
  for (forgejo::workflowRun& run : *latest) {
    if (run.PrettyRef == wanted_ref && seen.insert(run.ID).second) merged.push_back(std::move(run));
  }
  return merged;
}

Result<std::optional<forgejo::workflowRun>> findRunByIndex(const forgejo::forgejoClient& client,
                                                           std::int64_t index) {
  auto runs = runsAt(
      client, reposPath(client) + "/actions/runs?run_number=" + std::to_string(index) + "&limit=1");
  if (!runs) return std::move(runs).error();
  // A server that ignores the run_number filter answers with its latest run instead.
  if (runs->empty() || runs->front().IndexInRepo != index) {
    return std::optional<forgejo::workflowRun>();
  }
  return std::optional<forgejo::workflowRun>(std::move(runs->front()));
}

Result<forgejo::workflowRun> runByIndex(const forgejo::forgejoClient& client, std::int64_t index) {
  auto found = findRunByIndex(client, index);
  if (!found) return std::move(found).error();
  if (!*found) return Error("run " + std::to_string(index) + " not found");
  return std::move(**found);
}

Result<std::vector<forgejo::ciTask>> tasksForRun(const forgejo::forgejoClient& client,
                                                 std::int64_t run) {
  std::vector<forgejo::ciTask> found;
  for (int page = 1; page <= kMaxTaskPages; ++page) {
    forgejo::taskListReply reply;
    const std::string path =
        reposPath(client) + "/actions/tasks?limit=50&page=" + std::to_string(page);
    if (Status got = client.get(path, reply); !got) return std::move(got).error();
    for (const forgejo::ciTask& task : reply.Tasks) {
      if (task.RunNumber == run) found.push_back(task);
    }
    if (reply.Tasks.empty()) break;
    if (reply.Tasks.back().RunNumber < giveUpBelow(run)) break;
    if (reply.Tasks.size() < kTaskPageSize) break;
  }
  return found;
}

Result<std::string> prBranch(const forgejo::forgejoClient& client, std::int64_t pr) {
  forgejo::prResponse reply;
  if (Status got = client.get(reposPath(client) + "/pulls/" + std::to_string(pr), reply); !got) {
    return std::move(got).error();
  }
  return std::move(reply.Head.Ref);
}

}  // namespace kelbo::ci

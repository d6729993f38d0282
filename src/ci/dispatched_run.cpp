/*
 * Finds the run that a dispatch has started by comparing run ids before and after it. The caller
 * takes newestRunId before dispatching and passes it as after_id to awaitDispatchedRun, which
 * polls the run list until a matching run with a higher id shows up. Taking the id after the
 * dispatch could return the new run's own id, and that run would then be skipped.
 */
#include "ci/dispatched_run.hpp"

#include <optional>
#include <string>
#include <thread>

#include "base/quote.hpp"
#include "cli/value_readers.hpp"

namespace kelbo::ci {
namespace {

using forgejo::workflowRun;

constexpr std::chrono::milliseconds kLookAgainAfter{500};

Result<std::vector<workflowRun>> latestRuns(const forgejo::forgejoClient& client, int limit) {
  forgejo::runListReply reply;
  if (Status got = client.get(
          "repos/" + client.repo + "/actions/runs?limit=" + std::to_string(limit) + "&page=1",
          reply);
      !got) {
    return std::move(got).error();
  }
  return std::move(reply.Runs);
}

// A dispatch names a branch, a tag or a commit; the run records the full ref and the commit.
bool onRef(const workflowRun& run, std::string_view ref) {
  const std::string wanted(ref);
  const std::string run_ref = forgejo::payloadRef(run).value_or("");
  // The ref main matches a run recorded as main, refs/heads/main or refs/tags/main, and a
  // shortened commit matches by prefix. The test for an empty ref is needed because every string
  // starts with the empty one.
  return run_ref == wanted || run_ref == "refs/heads/" + wanted ||
         run_ref == "refs/tags/" + wanted || (!wanted.empty() && run.CommitSHA.starts_with(wanted));
}

std::optional<workflowRun> newestMatch(const std::vector<workflowRun>& runs,
                                       std::string_view workflow_file, std::string_view ref,
                                       std::int64_t after_id) {
  std::optional<workflowRun> newest;
  for (const workflowRun& run : runs) {
    if (run.ID <= after_id || forgejo::shownEvent(run) != "workflow_dispatch" ||
        run.WorkflowID != workflow_file || !onRef(run, ref)) {
      continue;
    }
    // Compares ids instead of taking the first match, so the result does not depend on the order
    // of the list.
    if (!newest || run.ID > newest->ID) newest = run;
  }
  return newest;
}

}  // namespace

Result<std::int64_t> newestRunId(const forgejo::forgejoClient& client) {
  auto runs = latestRuns(client, 1);
  if (!runs) return std::move(runs).error();
  return runs->empty() ? 0 : runs->front().ID;
}

Result<workflowRun> awaitDispatchedRun(const forgejo::forgejoClient& client,
                                       std::string_view workflow_file, std::string_view ref,
                                       std::int64_t after_id, std::chrono::milliseconds wait) {
  // A steady clock, so that setting the system time neither shortens nor extends the wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    auto runs = latestRuns(client, 20);
    if (!runs) return std::move(runs).error();
    if (auto found = newestMatch(*runs, workflow_file, ref, after_id)) return std::move(*found);
    // Stops when the next look would fall after the deadline. With a wait of 1200 ms and quick
    // answers, the looks come at about 0, 500 and 1000 ms; a wait of zero still gives one look.
    if (std::chrono::steady_clock::now() + kLookAgainAfter > deadline) break;
    std::this_thread::sleep_for(kLookAgainAfter);
  }
  return Error("no run of " + std::string(workflow_file) + " on ref " + quote(ref) +
               " appeared within " + cli::durationText(wait));
}

}  // namespace kelbo::ci

/*
 * Dispatches a workflow and, when asked to watch, finds the run it started and follows it. Inputs
 * are parsed and the token is resolved before the client is made, so a malformed input fails
 * before anything is sent. The newest run id is read ahead of the dispatch, because the later
 * search is given it as the mark of what existed before. The run number comes from the server's
 * answer or from that search, and is printed before watchRun takes over.
 */
#include "ci/workflow_run_action.hpp"

#include "base/quote.hpp"
#include "ci/dispatched_run.hpp"
#include "ci/run_queries.hpp"
#include "ci/watch.hpp"
#include "forgejo/forgejo_client.hpp"
#include "forgejo/token_resolution.hpp"
#include "platform/console.hpp"

namespace kelbo::ci {
namespace {

constexpr std::chrono::seconds kDispatchedRunWait{15};

// The run a dispatch started: named in the answer of newer servers, else looked for.
Result<std::int64_t> startedRunNumber(const forgejo::forgejoClient& client,
                                      const std::optional<forgejo::DispatchedRun>& answer,
                                      const std::string& workflow_file, const std::string& ref,
                                      std::int64_t newest_before) {
  // A RunNumber of 0 counts as no answer and leads to the search.
  if (answer && answer->RunNumber > 0) return answer->RunNumber;
  auto run = awaitDispatchedRun(client, workflow_file, ref, newest_before, kDispatchedRunWait);
  if (!run) return wrapError("finding the dispatched run", run.error());
  return run->IndexInRepo;
}

std::string runPage(const forgejo::forgejoClient& client, std::int64_t number) {
  // A failed lookup, an unknown run and an empty HTMLURL all end in the address built below, so
  // finding the page cannot fail the command.
  if (auto run = findRunByIndex(client, number); run && *run && !(*run)->HTMLURL.empty()) {
    return (*run)->HTMLURL;
  }
  return client.base_url + "/" + client.repo + "/actions/runs/" + std::to_string(number);
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> parseInputs(
    const std::vector<std::string>& inputs) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& input : inputs) {
    const std::size_t equals = input.find('=');
    if (equals == std::string::npos) {
      return Error("invalid --input " + quote(input) + ": want key=value");
    }
    if (equals == 0) return Error("invalid --input " + quote(input) + ": empty key");
    // Later "=" signs stay in the value: "a=b=c" gives "a" and "b=c", and "a=" gives "a" with an
    // empty value.
    pairs.emplace_back(input.substr(0, equals), input.substr(equals + 1));
  }
  return pairs;
}

Status runWorkflow(const WorkflowRunOptions& options, const std::string& workflow_file) {
  auto inputs = parseInputs(options.inputs);
  if (!inputs) return std::move(inputs).error();
  Result<std::string> token = forgejo::resolveToken(options.host);
  if (!token) return std::move(token).error();
  const auto client = forgejo::newForgejoClient(options.host, options.repo, std::move(*token));

  // Stays 0 without watch, where the function returns before using it.
  std::int64_t newest_before = 0;
  if (options.watch) {
    auto newest = newestRunId(client);
    if (!newest) return wrapError("fetching runs", newest.error());
    newest_before = *newest;
  }
  auto answer =
      client.dispatchWorkflow(workflow_file, {options.ref, std::move(*inputs), options.watch});
  if (!answer) return wrapError("dispatching workflow", answer.error());
  platform::writeStdout("Dispatched " + workflow_file + " on ref " + quote(options.ref) + "\n");
  if (!options.watch) return success();

  auto number = startedRunNumber(client, *answer, workflow_file, options.ref, newest_before);
  if (!number) return std::move(number).error();
  platform::writeStdout("run #" + std::to_string(*number) + ": " + runPage(client, *number) + "\n");
  WatchSettings watch;
  watch.target.run = *number;
  watch.interval = options.interval;
  watch.timeout = options.timeout;
  watch.logs_on_failure = options.logs_on_failure;
  watch.storage = options.storage;
  return watchRun(client, watch);
}

}  // namespace kelbo::ci

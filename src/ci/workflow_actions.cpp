/*
 * Carries out the two workflow commands, listing and dispatching. Both resolve a token for the
 * host first, build a client for the repository with it, make one request and print the outcome to
 * standard output. A failed request comes back as an error naming the step.
 */
#include "ci/workflow_actions.hpp"

#include <utility>

#include "base/quote.hpp"
#include "ci/ci_tables.hpp"
#include "forgejo/forgejo_client.hpp"
#include "forgejo/token_resolution.hpp"
#include "platform/console.hpp"

namespace kelbo::ci {

Status runCiWorkflowList(const WorkflowListOptions& options) {
  KELBO_TRY_ASSIGN(std::string token, forgejo::resolveToken(options.host));
  const auto client = forgejo::newForgejoClient(options.host, options.repo, std::move(token));

  auto files = client.listWorkflows();
  if (!files) return wrapError("listing workflows", files.error());
  // A repository without workflows is a success with a message of its own, not an empty table.
  if (files->empty()) {
    platform::writeStdout("no workflows found\n");
  } else {
    printWorkflows(*files);
  }
  return success();
}

Status runCiWorkflowRun(const WorkflowRunOptions& options, const std::string& workflow_file) {
  KELBO_TRY_ASSIGN(std::string token, forgejo::resolveToken(options.host));
  const auto client = forgejo::newForgejoClient(options.host, options.repo, std::move(token));

  if (Status sent = client.dispatchWorkflow(workflow_file, options.ref); !sent) {
    return wrapError("dispatching workflow", sent.error());
  }
  // Reached only once the dispatch call has succeeded; the command does not wait for the run that
  // follows.
  platform::writeStdout("Dispatched " + workflow_file + " on ref " + quote(options.ref) + "\n");
  return success();
}

}  // namespace kelbo::ci

/*
 * Wraps two calls of the Forgejo client, listing the workflow directory and dispatching without
 * inputs, and passes the client's errors on unchanged.
 */
#include "ci/workflow_calls.hpp"

#include <string>
#include <utility>


namespace kelbo::ci {

Result<std::vector<forgejo::workflowFile>> listWorkflows(const forgejo::forgejoClient& client) {
  std::vector<forgejo::workflowFile> files;
  if (Status got = client.get("repos/" + client.repo + "/contents/.forgejo/workflows", files);
      !got) {
    return std::move(got).error();
  }
  return files;
}

Status dispatchWorkflow(const forgejo::forgejoClient& client, std::string_view workflow_file,
                        std::string_view ref) {
  // No inputs go along, and the last value is false where runWorkflow passes its watch flag.
  auto sent = client.dispatchWorkflow(workflow_file, {std::string(ref), {}, false});
  if (!sent) return std::move(sent).error();
  return success();
}

}  // namespace kelbo::ci

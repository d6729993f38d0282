#include "ci/workflow_calls.hpp"

#include <string>
#include <utility>

#include "wire/messages.hpp"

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
  std::string url = "https://" + client.host + "/api/v1/repos/" + client.repo +
                    "/actions/workflows/" + std::string(workflow_file) + "/dispatches";
  auto request = forgejo::newPostRequest(std::move(url), client.token,
                                         wire::encodeWorkflowDispatchRequest(ref));
  if (!request) return std::move(request).error();
  auto response = client.client->send(*request);
  if (!response) return std::move(response).error();
  if (response->status >= 400) return forgejo::httpStatusError(*response);
  return success();
}

}  // namespace kelbo::ci

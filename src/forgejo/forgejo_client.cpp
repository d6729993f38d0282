#include "forgejo/forgejo_client.hpp"

#include <algorithm>
#include <utility>

#include "json/writer.hpp"

namespace kelbo::forgejo {
namespace {

constexpr int kFirstFailedStatus = 400;

// An address with a control byte cannot be a request's address at all.
Status checkAddress(std::string_view url) {
  const bool unusable = std::any_of(url.begin(), url.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  if (unusable) return Error("invalid address \"" + std::string(url) + "\": control character");
  return success();
}

net::HttpHeader authorization(std::string_view token) {
  return {"Authorization", "token " + std::string(token)};
}

std::string dispatchBody(const WorkflowDispatch& dispatch) {
  json::Writer body;
  body.beginObject().key("ref").string(dispatch.ref);
  if (!dispatch.inputs.empty()) {
    body.key("inputs").beginObject();
    for (const auto& [name, value] : dispatch.inputs) body.key(name).string(value);
    body.endObject();
  }
  if (dispatch.return_run_info) body.key("return_run_info").boolean(true);
  return body.endObject().take();
}

}  // namespace

Error httpStatusError(const net::HttpResponse& response) {
  return Error("HTTP " + std::to_string(response.status) + ": " + response.body);
}

Result<std::string> forgejoClient::getBody(std::string_view path) const {
  if (path.starts_with('/')) path.remove_prefix(1);
  net::HttpRequest request;
  request.method = "GET";
  request.url = "https://" + host + "/api/v1/" + std::string(path);
  if (Status usable = checkAddress(request.url); !usable) return std::move(usable).error();
  request.headers = {authorization(token), {"Accept", "application/json"}};

  Result<net::HttpResponse> response = client->send(request);
  if (!response) return std::move(response).error();
  if (response->status >= kFirstFailedStatus) return httpStatusError(*response);
  return std::move(response->body);
}

Result<std::optional<dispatchedRun>> forgejoClient::dispatchWorkflow(
    std::string_view workflow_file, const WorkflowDispatch& dispatch) const {
  std::string url = "https://" + host + "/api/v1/repos/" + repo + "/actions/workflows/" +
                    std::string(workflow_file) + "/dispatches";
  auto request = newPostRequest(std::move(url), token, dispatchBody(dispatch));
  if (!request) return std::move(request).error();
  auto response = client->send(*request);
  if (!response) return std::move(response).error();
  if (response->status >= kFirstFailedStatus) return httpStatusError(*response);
  if (!dispatch.return_run_info || response->body.empty()) return std::optional<dispatchedRun>();
  dispatchedRun run;
  if (Status decoded = json::decode(response->body, run, json::ParseMode::FirstValue); !decoded) {
    return wrapError("reading the dispatched run", decoded.error());
  }
  return std::optional<dispatchedRun>(run);
}

forgejoClient newForgejoClient(std::string host, std::string repo, std::string token) {
  return forgejoClient{std::move(host), std::move(repo), std::move(token),
                       net::makeHttpClient(net::kGenerousTimeout)};
}

Result<net::HttpRequest> newPostRequest(std::string url, std::string_view token, std::string body) {
  if (Status usable = checkAddress(url); !usable) return std::move(usable).error();
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(body);
  request.headers = {
      authorization(token), {"Content-Type", "application/json"}, {"Accept", "application/json"}};
  return request;
}

}  // namespace kelbo::forgejo

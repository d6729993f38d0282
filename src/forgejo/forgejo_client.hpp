#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "forgejo/forgejo_records.hpp"
#include "json/reader.hpp"
#include "net/http_client.hpp"

namespace kelbo::forgejo {

// A workflow_dispatch request. With no inputs and no return_run_info the body is exactly
// {"ref":"<ref>"}; the other keys are sent only when set.
struct WorkflowDispatch {
  std::string ref;
  std::vector<std::pair<std::string, std::string>> inputs;  // in the order given
  bool return_run_info = false;
};

// Where and as whom the CI tools call the Forgejo API. The token goes only into the
// Authorization header: it never appears in an address, an error or any output.
struct forgejoClient {
  std::string host;  // host name, optionally with ":port"; used unchanged in addresses
  std::string repo;  // "owner/name"; its slash separates path segments
  std::string token;
  std::shared_ptr<net::HttpClient> client;

  // GETs "https://<host>/api/v1/<path>" (one leading "/" of path dropped). Below status 400
  // the body's FIRST JSON value is decoded into out (a record or a vector of records, see
  // forgejo_records.hpp) and whatever follows it is ignored; otherwise fails with
  // "HTTP <status>: <body as received>". Transport and decoding errors come back unchanged.
  template <typename Target>
  Status get(std::string_view path, Target& out) const {
    Result<std::string> body = getBody(path);
    if (!body) return std::move(body).error();
    return json::decode(*body, out, json::ParseMode::FirstValue);
  }

  // The reply body of a GET with status below 400; the errors of get().
  [[nodiscard]] Result<std::string> getBody(std::string_view path) const;

  // POSTs the dispatch to ".../actions/workflows/<workflow_file>/dispatches", the file name
  // inserted as typed. Any status below 400 is success. When return_run_info was asked for and
  // the server answered with a body (201), that body names the run started; a server that
  // answers 204 names none (nullopt). Otherwise the reply body is not read.
  [[nodiscard]] Result<std::optional<dispatchedRun>> dispatchWorkflow(
      std::string_view workflow_file, const WorkflowDispatch& dispatch) const;
};

// A client for host, repo and token with a fresh HTTP client whose exchanges are bounded by
// net::kGenerousTimeout.
forgejoClient newForgejoClient(std::string host, std::string repo, std::string token);

// An authenticated JSON POST of body to url, ready to send. Fails for an address that
// holds a control character.
Result<net::HttpRequest> newPostRequest(std::string url, std::string_view token, std::string body);

// "HTTP <status>: <body>", the error of every reply with status 400 or above.
Error httpStatusError(const net::HttpResponse& response);

}  // namespace kelbo::forgejo

#include "forgejo/forgejo_client.hpp"

#include <algorithm>
#include <utility>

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

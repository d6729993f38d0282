/*
 * Reports a freed slot with one JSON POST and folds transport failures and HTTP error statuses
 * into a single Status.
 */
#include "agent/dispatcher_notification.hpp"

#include <string>

#include "net/relay_registration.hpp"
#include "wire/messages.hpp"

namespace kelbo::agent {

Status notifyDispatcherDone(net::HttpClient& client, std::string_view dispatcher_url,
                            std::string_view slot) {
  net::HttpRequest request;
  request.method = "POST";
  // A base URL ending in a slash would give "//slot/free".
  request.url = std::string(dispatcher_url) + "/slot/free";
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = wire::encodeSlotFreeRequest(slot);
  auto response = client.send(request);
  if (!response) return std::move(response).error();
  // A 3xx that gets this far is a failure too: 302 yields "HTTP 302: " and the body.
  if (response->status < 300) return success();
  return Error("HTTP " + std::to_string(response->status) + ": " + response->body);
}

Status notifyDispatcherDone(std::string_view dispatcher_url, std::string_view slot) {
  return notifyDispatcherDone(net::defaultHttpClient(), dispatcher_url, slot);
}

}  // namespace kelbo::agent

/*
 * Talks to a slot's wakeup listener over HTTP. Both public calls build their request through
 * request(), which joins URL and path, copies the extra headers and leaves the body empty, and
 * both send it through the shared client. They judge the reply differently: postWakeup leaves that
 * to callPeer and its rules, while reportedSlot checks transport and status itself before it
 * parses the body.
 */
#include "peers/slot_listener_client.hpp"

#include <utility>

#include "net/peer_call.hpp"
#include "wire/messages.hpp"

namespace kelbo::peers {
namespace {

constexpr net::PeerRules kWakeupRules{.peer = "slot", .trim_body = true};
constexpr int kHealthy = 200;

}  // namespace

SlotListenerClient::SlotListenerClient(std::shared_ptr<net::HttpClient> http,
                                       std::vector<net::HttpHeader> extra_headers)
    : http_(std::move(http)), extra_headers_(std::move(extra_headers)) {}

net::HttpRequest SlotListenerClient::request(std::string_view method, std::string_view listener_url,
                                             std::string_view path) const {
  return {std::string(method), std::string(listener_url) + std::string(path), extra_headers_, {}};
}

Status SlotListenerClient::postWakeup(std::string_view listener_url,
                                      std::string_view message) const {
  net::HttpRequest wakeup = request("POST", listener_url, "/wakeup");
  // Goes ahead of the extra headers, which request() has already copied in.
  wakeup.headers.insert(wakeup.headers.begin(), net::jsonContentType());
  wakeup.body = std::string(message);
  KELBO_TRY(net::callPeer(*http_, wakeup, kWakeupRules));
  return success();
}

Result<std::optional<std::string>> SlotListenerClient::reportedSlot(
    std::string_view listener_url) const {
  Result<net::HttpResponse> reply = http_->send(request("GET", listener_url, "/healthz"));
  if (!reply) return wrapError("healthz unreachable", reply.error());
  if (reply->status != kHealthy) return Error("healthz returned " + std::to_string(reply->status));
  return wire::slotFromHealthReply(reply->body);
}

}  // namespace kelbo::peers

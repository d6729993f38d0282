/*
 * Posts slot-free reports and broadcasts to the dispatcher as JSON. Both calls build their request
 * with jsonPost, which adds the base URL and the extra headers, and each judges the reply by its
 * own PeerRules. The slot-free report drops an accepted reply's body, while the broadcast returns
 * it trimmed.
 */
#include "peers/dispatcher_client.hpp"

#include <utility>

#include "base/text.hpp"
#include "wire/messages.hpp"

namespace kelbo::peers {
namespace {

// The slot-free report has always named no peer in its refusal; the operator's broadcast does.
constexpr net::PeerRules kSlotFreeRules{};
constexpr net::PeerRules kBroadcastRules{.peer = "dispatcher", .trim_body = true};

}  // namespace

DispatcherClient::DispatcherClient(std::string base_url, net::HttpClient& http,
                                   std::vector<net::HttpHeader> extra_headers)
    : base_url_(std::move(base_url)), http_(http), extra_headers_(std::move(extra_headers)) {}

net::HttpRequest DispatcherClient::jsonPost(std::string_view path, std::string body) const {
  net::HttpRequest request{
      "POST", base_url_ + std::string(path), {net::jsonContentType()}, std::move(body)};
  // Appended, not merged: an extra header named Content-Type would stand beside the JSON one, not
  // replace it.
  request.headers.insert(request.headers.end(), extra_headers_.begin(), extra_headers_.end());
  return request;
}

Status DispatcherClient::notifyDispatcherDone(std::string_view slot,
                                              std::string_view summary) const {
  const wire::SlotFreeReport report{std::string(slot), std::string(summary)};
  KELBO_TRY(net::callPeer(http_, jsonPost("/slot/free", wire::encodeSlotFreeReport(report)),
                          kSlotFreeRules));
  return success();
}

Result<std::string> DispatcherClient::broadcast(std::string_view event,
                                                std::string_view message) const {
  // callPeer is not used here because the prefix belongs to transport failures only; a refusal
  // from checkReply must keep its own text.
  Result<net::HttpResponse> reply =
      http_.send(jsonPost("/broadcast", wire::encodeBroadcastRequest(event, message)));
  if (!reply) return wrapError("posting to dispatcher", reply.error());
  KELBO_TRY(net::checkReply(*reply, kBroadcastRules));
  return std::string(trimSpace(reply->body));
}

}  // namespace kelbo::peers

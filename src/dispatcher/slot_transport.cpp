/*
 * Turns slot operations into HTTP calls on a shared client: a message is posted to the slot's
 * /wakeup, and a GET of /healthz finds out which slot answers there. Both build their request
 * through request(), so both carry the extra headers. Nothing is remembered between calls.
 */
#include "dispatcher/slot_transport.hpp"

#include <optional>
#include <string>
#include <utility>

#include "base/quote.hpp"
#include "net/peer_call.hpp"
#include "wire/messages.hpp"

namespace kelbo::dispatcher {
namespace {

constexpr net::PeerRules kWakeupRules{.peer = "slot", .trim_body = true};
constexpr int kHealthy = 200;

}  // namespace

HttpSlotTransport::HttpSlotTransport(std::shared_ptr<net::HttpClient> client,
                                     std::vector<net::HttpHeader> extra_headers)
    : client_(std::move(client)), extraHeaders_(std::move(extra_headers)) {}

net::HttpRequest HttpSlotTransport::request(std::string_view method, const SlotConfig& slot,
                                            std::string_view path) const {
  return {std::string(method), slot.URL + std::string(path), extraHeaders_, {}};
}

Status HttpSlotTransport::postToSlot(const SlotConfig& slot, std::string_view message) {
  net::HttpRequest wakeup = request("POST", slot, "/wakeup");
  // request() has already copied in the extra headers, so the content type is put in front of
  // them.
  wakeup.headers.insert(wakeup.headers.begin(), net::jsonContentType());
  wakeup.body = std::string(message);
  KELBO_TRY(net::callPeer(*client_, wakeup, kWakeupRules));
  return success();
}

// Leans on verifySlotIdentity(), so a subclass whose verifySlotIdentity() calls identifySlot(), as
// HttpSlotTransport's does, must override this too or the two call each other without end.
Result<std::string> SlotTransport::identifySlot(const SlotConfig& slot) {
  KELBO_TRY(verifySlotIdentity(slot));
  return std::string();
}

Status HttpSlotTransport::verifySlotIdentity(const SlotConfig& slot) {
  KELBO_TRY(identifySlot(slot));
  return success();
}

Result<std::string> HttpSlotTransport::identifySlot(const SlotConfig& slot) {
  Result<net::HttpResponse> reply = client_->send(request("GET", slot, "/healthz"));
  if (!reply) return wrapError("healthz unreachable", reply.error());
  if (reply->status != kHealthy) return Error("healthz returned " + std::to_string(reply->status));
  const std::optional<std::string> reported = wire::slotFromHealthReply(reply->body);
  // A reply that names no slot, or an empty one, passes; only a different name is refused.
  if (reported && !reported->empty() && *reported != slot.Name) {
    return Error("identity mismatch: expected " + quote(slot.Name) + ", got " + quote(*reported));
  }
  return reply->header(wire::kInstanceHeader).value_or("");
}

}  // namespace kelbo::dispatcher

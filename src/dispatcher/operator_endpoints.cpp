#include "dispatcher/operator_endpoints.hpp"

#include <string>

#include "base/log_event.hpp"
#include "base/text.hpp"
#include "dispatcher/listings.hpp"
#include "dispatcher/state/history.hpp"
#include "wire/messages.hpp"

namespace kelbo::dispatcher {
namespace {

net::ServerResponse methodNotAllowed() { return net::plainTextError(405, "method not allowed"); }

}  // namespace

net::ServerResponse HandleSlotFree(Dispatcher& dispatcher, const net::ServerRequest& request) {
  if (request.method != "POST") return methodNotAllowed();
  const Result<std::string> slot = wire::decodeSlotFreeRequest(request.body);
  if (!slot || slot->empty()) return net::plainTextError(400, "slot is required");
  if (!dispatcher.releaseSlot(*slot)) return net::plainTextError(404, "unknown slot");
  dispatcher.log(
      logEvent(LogLevel::kInfo, "dispatcher: slot ", field("slot", *slot), " marked free"));
  dispatcher.startDrainTask();
  return net::ServerResponse{};
}

net::ServerResponse HandleSlots(Dispatcher& dispatcher, const net::ServerRequest& request) {
  if (request.method != "GET") return methodNotAllowed();
  return net::jsonReply(encodeSlotListing(dispatcher.listSlots()) + "\n");
}

net::ServerResponse HandleQueue(Dispatcher& dispatcher, const net::ServerRequest& request) {
  if (request.method != "GET") return methodNotAllowed();
  return net::jsonReply(encodeQueueListing(dispatcher.listQueue()) + "\n");
}

net::ServerResponse HandleBroadcast(Dispatcher& dispatcher, const net::ServerRequest& request) {
  if (request.method != "POST") return methodNotAllowed();
  const Result<std::string> message = wire::broadcastMessageFrom(request.body);
  if (!message) return net::plainTextError(400, "invalid JSON");
  std::int64_t sent = 0;
  std::int64_t failed = 0;
  for (const SlotConfig& slot : dispatcher.slotConfigs()) {
    if (const Status posted = dispatcher.postToSlot(slot, *message, SlotCall::kBroadcast);
        !posted) {
      dispatcher.log(logEvent(LogLevel::kWarn, "dispatcher: broadcast to slot ",
                              field("slot", slot.Name),
                              " failed: ", field("error", posted.error().message())));
      ++failed;
    } else {
      ++sent;
    }
  }
  dispatcher.log(logEvent(LogLevel::kInfo, "dispatcher: broadcast sent=", field("sent", sent),
                          " failed=", field("failed", failed)));
  return net::jsonReply(wire::encodeBroadcastResult(failed, sent) + "\n");
}

net::ServerResponse HandleHistory(Dispatcher& dispatcher, const net::ServerRequest& request) {
  if (request.method != "GET") return methodNotAllowed();
  const std::optional<int> limit = historyLimitOf(request.query);
  if (!limit) {
    return net::plainTextError(
        400, concat("limit must be a whole number from 1 to ", std::int64_t{kMaxHistoryLimit}));
  }
  const Result<std::vector<HistoryEntry>> entries = dispatcher.history(*limit);
  if (!entries) return net::plainTextError(500, "reading history: " + entries.error().message());
  return net::jsonReply(encodeHistory(*entries) + "\n");
}

net::ServerResponse HandleHealthz(const net::ServerRequest& /*request*/) {
  return net::ServerResponse{};
}

}  // namespace kelbo::dispatcher

/*
 * Translates operator requests into dispatcher calls and their results into HTTP replies. Handlers
 * that need the dispatcher check the method first, then the body or query, so a refused request
 * never reaches it. JSON replies get their final line break here, because the listing encoders add
 * none. No state is kept between requests.
 */
#include "dispatcher/operator_endpoints.hpp"

#include <string>

#include "base/deployment.hpp"
#include "base/metrics.hpp"
#include "base/text.hpp"
#include "dispatcher/listings.hpp"
#include "dispatcher/state/history.hpp"
#include "platform/resident_memory.hpp"
#include "wire/messages.hpp"

namespace kelbo::dispatcher {
namespace {

net::ServerResponse methodNotAllowed() { return net::plainTextError(405, "method not allowed"); }

}  // namespace

net::ServerResponse HandleSlotFree(Dispatcher& dispatcher, const net::ServerRequest& request) {
  if (request.method != "POST") return methodNotAllowed();
  const Result<wire::SlotFreeReport> report = wire::decodeSlotFreeReport(request.body);
  // One answer covers both a body that cannot be decoded and a missing or empty name; the order of
  // the tests keeps the report from being read after a failed decode.
  if (!report || report->slot.empty()) return net::plainTextError(400, "slot is required");
  // The release happens inside the condition; false is reported as an unknown slot.
  if (!dispatcher.releaseSlot(report->slot, report->summary))
    return net::plainTextError(404, "unknown slot");
  return net::ServerResponse{};
}

net::ServerResponse HandleSlots(Dispatcher& dispatcher, const net::ServerRequest& request) {
  if (request.method != "GET") return methodNotAllowed();
  return net::jsonReply(encodeSlotListing(dispatcher.listSlots()) + "\n");
}

net::ServerResponse HandleSlotWatch(Dispatcher& dispatcher, const net::ServerRequest& request) {
  if (request.method != "GET") return methodNotAllowed();
  // Starts from the same listing as HandleSlots; the encoder picks out the slots set aside.
  return net::jsonReply(encodeSlotWatch(dispatcher.listSlots()) + "\n");
}

net::ServerResponse HandleQueue(Dispatcher& dispatcher, const net::ServerRequest& request) {
  if (request.method != "GET") return methodNotAllowed();
  return net::jsonReply(encodeQueueListing(dispatcher.listQueue()) + "\n");
}

net::ServerResponse HandleBroadcast(Dispatcher& dispatcher, const net::ServerRequest& request) {
  if (request.method != "POST") return methodNotAllowed();
  const Result<std::string> message = wire::broadcastMessageFrom(request.body);
  if (!message) return net::plainTextError(400, "invalid JSON");
  const BroadcastOutcome outcome = dispatcher.broadcast(*message);
  // Slots that could not be reached do not change the reply's status; the caller must look at the
  // failed count.
  return net::jsonReply(wire::encodeBroadcastResult(outcome.failed, outcome.sent) + "\n");
}

net::ServerResponse HandleHistory(Dispatcher& dispatcher, const net::ServerRequest& request) {
  if (request.method != "GET") return methodNotAllowed();
  const std::optional<int> limit = historyLimitOf(request.query);
  // An empty result means an unusable limit, refused before the history is read.
  if (!limit) {
    return net::plainTextError(
        400, concat("limit must be a whole number from 1 to ", std::int64_t{kMaxHistoryLimit}));
  }
  const Result<std::vector<HistoryEntry>> entries = dispatcher.history(*limit);
  // A failed read is the server's fault, hence 500 with the cause, unlike the 400 above.
  if (!entries) return net::plainTextError(500, "reading history: " + entries.error().message());
  return net::jsonReply(encodeHistory(*entries) + "\n");
}

net::ServerResponse HandleMetrics(Dispatcher& dispatcher, const net::ServerRequest& request) {
  if (request.method != "GET") return methodNotAllowed();
  // Process facts are gathered per request, since the resident size changes while the process
  // runs.
  const ProcessFacts process{deployment::kVersion, dispatcher.startedAt(),
                             platform::residentMemoryBytes()};
  net::ServerResponse response;
  response.headers = {{"Content-Type", metrics::TextExposition::kContentType}};
  response.body = dispatcher.metricsExposition(process);
  return response;
}

// Does not touch the dispatcher, so the answer shows only that the server handles requests, not
// that slots or the queue are in order.
net::ServerResponse HandleHealthz(const net::ServerRequest& /*request*/) {
  return net::ServerResponse{};
}

}  // namespace kelbo::dispatcher

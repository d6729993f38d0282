/*
 * Answers the wakeup listener's HTTP requests over one shared ListenerState. A POSTed notification
 * is encoded, added to the pending list and printed; a later GET drains that list, and a health
 * check reads only the slot and instance. Collecting takes no printing turn, so it does not wait
 * for a slow print.
 */
#include "agent/listener_routes.hpp"

#include "wire/messages.hpp"

namespace kelbo::agent {
namespace {

constexpr std::size_t kIgnoredBodyBytes = std::size_t{64} * 1024;

net::ServerResponse methodNotAllowed() { return net::plainTextError(405, "method not allowed"); }

// A notification as it is printed and kept.
struct Notification {
  explicit Notification(std::string_view body)
      : encoded(wire::encodeNotificationBody(body)),
        line(NotificationPrinter::lineOfEncoded(encoded)),
        body_bytes(body.size()) {}

  // Declared before `line` because members are initialised in declaration order and `line` is
  // built from it.
  std::string encoded;
  std::string line;
  std::size_t body_bytes;
};

// Stores the notification, then prints its line on the turn held.
net::ServerResponse storeAndPrint(ListenerState& state, Notification notification,
                                  NotificationPrinter::Turn& turn) {
  // Only `encoded` is moved out; `line` is a separate string and stays valid for the print below.
  // If that print fails, the notification is already stored and /pending can still return it.
  if (!state.pending.append(std::move(notification.encoded), notification.body_bytes)) {
    return net::plainTextError(503, "pending list full");
  }
  if (!turn.print(notification.line)) {
    // Runs with the turn still held, so the callback must not print or call readerGone() on this
    // printer: its mutex is not recursive.
    if (state.on_reader_gone) state.on_reader_gone();
    return net::plainTextError(503, "standard output closed");
  }
  return net::ServerResponse{};
}

}  // namespace

net::ServerResponse serveWakeup(ListenerState& state, const net::ServerRequest& request) {
  if (request.method != "POST") return methodNotAllowed();
  // Encoding happens before the turn is taken, which keeps the lock short. The turn then spans
  // both append and print, so pending order matches printed order.
  Notification notification(request.body);
  NotificationPrinter::Turn turn = state.printer.turn();
  return storeAndPrint(state, std::move(notification), turn);
}

net::ServerResponse servePending(ListenerState& state, const net::ServerRequest& request) {
  if (request.method != "GET") return methodNotAllowed();
  return net::jsonReply(wire::encodePendingReply(state.pending.takeAll()) + "\n");
}

net::ServerResponse serveHealthz(const ListenerState& state, const net::ServerRequest&) {
  net::ServerResponse reply = state.slot.empty()
                                  ? net::ServerResponse{}
                                  : net::jsonReply(wire::encodeHealthReply(state.slot) + "\n");
  if (!state.instance.empty()) reply.headers.push_back({wire::kInstanceHeader, state.instance});
  return reply;
}

std::vector<net::Route> listenerRoutes(ListenerState& state) {
  std::vector<net::Route> routes;
  // Truncating here would store and print a partial notification as if it were whole.
  routes.push_back(
      {"/wakeup",
       [&state](const net::ServerRequest& request) { return serveWakeup(state, request); },
       kMaxNotificationBytes, net::OversizedBody::kReject});
  // These two ignore any body, so a large one is cut off rather than refused.
  routes.push_back(
      {"/pending",
       [&state](const net::ServerRequest& request) { return servePending(state, request); },
       kIgnoredBodyBytes, net::OversizedBody::kTruncate});
  routes.push_back(
      {"/healthz",
       [&state](const net::ServerRequest& request) { return serveHealthz(state, request); },
       kIgnoredBodyBytes, net::OversizedBody::kTruncate});
  return routes;
}

}  // namespace kelbo::agent

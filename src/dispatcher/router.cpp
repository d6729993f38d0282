/*
 * Ties URL paths to the functions that answer them, and sets a body limit on the routes whose
 * handlers are given one, cutting longer bodies.
 */
#include "dispatcher/router.hpp"

#include "dispatcher/event_intake.hpp"
#include "dispatcher/operator_endpoints.hpp"

namespace kelbo::dispatcher {

std::vector<net::Route> Router(Dispatcher& dispatcher, const StatusPageSettings& status_page) {
  // Adapts a handler taking dispatcher and request to the one-argument form a route calls; the
  // handler is copied, the dispatcher only referenced.
  auto bind = [&dispatcher](auto handler) {
    return [&dispatcher, handler](const net::ServerRequest& request) {
      return handler(dispatcher, request);
    };
  };
  std::vector<net::Route> routes;
  routes.push_back(
      {"/wakeup", bind(HandleWakeup), kWakeupBodyLimit, net::OversizedBody::kTruncate});
  // Only the first JSON value of a slot-free request counts, so a huge body is cut, not refused.
  routes.push_back(
      {"/slot/free", bind(HandleSlotFree), kSlotFreeBodyLimit, net::OversizedBody::kTruncate});
  routes.push_back({"/slots", bind(HandleSlots)});
  routes.push_back({"/queue", bind(HandleQueue)});
  routes.push_back(
      {"/broadcast", bind(HandleBroadcast), kBroadcastBodyLimit, net::OversizedBody::kTruncate});
  routes.push_back({"/history", bind(HandleHistory)});
  // Takes the request alone, so it needs no bind.
  routes.push_back({"/healthz", HandleHealthz});
  routes.push_back({"/metrics", bind(HandleMetrics)});
  routes.push_back({"/slots/watch", bind(HandleSlotWatch)});
  // The settings are copied into the route, which outlives this call's reference to them.
  routes.push_back({"/ui", [&dispatcher, status_page](const net::ServerRequest& request) {
                      return HandleStatusPage(dispatcher, status_page, request);
                    }});
  return routes;
}

}  // namespace kelbo::dispatcher

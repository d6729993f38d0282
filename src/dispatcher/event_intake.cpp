/*
 * Rejects a wrong method with 405 and an undecodable body with 400 before the dispatcher sees
 * anything.
 */
#include "dispatcher/event_intake.hpp"

#include <chrono>

#include "wire/messages.hpp"

namespace kelbo::dispatcher {

net::ServerResponse HandleWakeup(Dispatcher& dispatcher, const net::ServerRequest& request) {
  if (request.method != "POST") return net::plainTextError(405, "method not allowed");
  // Read before decoding, so time spent parsing counts towards the delivery.
  const auto arrived = std::chrono::steady_clock::now();
  Result<wire::wakeupEvent> decoded = wire::decodeWakeupEvent(request.body);
  if (!decoded) return net::plainTextError(400, "invalid JSON");
  dispatcher.receive(*decoded, arrived);
  return net::ServerResponse{};
}

}  // namespace kelbo::dispatcher

/*
 * Sends one broadcast to the dispatcher on this machine and prints its reply.
 */
#include "dispatcher/broadcast_client.hpp"

#include <optional>
#include <string>

#include "base/text.hpp"
#include "peers/dispatcher_client.hpp"
#include "peers/shared_secret.hpp"
#include "platform/console.hpp"

namespace kelbo::dispatcher {

Status sendBroadcast(const BroadcastOptions& options) {
  // The secret is optional, so having none is not an error in itself. The reply is printed only
  // after both the load and the request have succeeded.
  KELBO_TRY_ASSIGN(const std::optional<std::string> secret, peers::loadSharedSecret());
  const peers::DispatcherClient dispatcher(concat("http://127.0.0.1:", options.dispatcher_port),
                                           net::defaultHttpClient(), peers::secretHeaders(secret));
  KELBO_TRY_ASSIGN(const std::string reply, dispatcher.broadcast(options.event, options.message));
  platform::writeStdout(reply + "\n");
  return success();
}

}  // namespace kelbo::dispatcher

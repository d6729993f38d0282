#include "dispatcher/broadcast_client.hpp"

#include <string>

#include "base/text.hpp"
#include "peers/dispatcher_client.hpp"
#include "platform/console.hpp"

namespace kelbo::dispatcher {

Status sendBroadcast(const BroadcastOptions& options) {
  const peers::DispatcherClient dispatcher(concat("http://127.0.0.1:", options.dispatcher_port));
  KELBO_TRY_ASSIGN(const std::string reply, dispatcher.broadcast(options.event, options.message));
  platform::writeStdout(reply + "\n");
  return success();
}

}  // namespace kelbo::dispatcher

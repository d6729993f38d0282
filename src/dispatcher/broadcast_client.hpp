#pragma once

#include "base/result.hpp"
#include "dispatcher/commands/broadcast_command.hpp"

namespace kelbo::dispatcher {

// `dispatcher broadcast`: posts the broadcast request to the dispatcher on 127.0.0.1 and
// prints its reply, trimmed, on one line.
Status sendBroadcast(const BroadcastOptions& options);

}  // namespace kelbo::dispatcher

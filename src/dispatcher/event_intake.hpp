#pragma once

#include <cstddef>

#include "dispatcher/dispatcher.hpp"
#include "net/http_server.hpp"

namespace kelbo::dispatcher {

inline constexpr std::size_t kWakeupBodyLimit = 65536;

// POST /wakeup: decodes one event, has the dispatcher handle it completely, then answers 200
// with no body.
net::ServerResponse HandleWakeup(Dispatcher& dispatcher, const net::ServerRequest& request);

}  // namespace kelbo::dispatcher

#pragma once

#include <vector>

#include "dispatcher/dispatcher.hpp"
#include "net/http_server.hpp"

namespace kelbo::dispatcher {

// The dispatcher's path table: /wakeup, /slot/free, /slots, /queue, /broadcast, /healthz.
// The routes refer to `dispatcher`, which must outlive the server that serves them.
std::vector<net::Route> Router(Dispatcher& dispatcher);

}  // namespace kelbo::dispatcher

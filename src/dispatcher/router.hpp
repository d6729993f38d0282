#pragma once

#include <vector>

#include "dispatcher/dispatcher.hpp"
#include "dispatcher/status_page.hpp"
#include "net/http_server.hpp"

namespace kelbo::dispatcher {

// The dispatcher's path table: /wakeup, /slot/free, /slots, /queue, /broadcast, /history,
// /healthz and the status page /ui. The routes refer to `dispatcher`, which must outlive the
// server that serves them.
std::vector<net::Route> Router(Dispatcher& dispatcher, const StatusPageSettings& status_page);

}  // namespace kelbo::dispatcher

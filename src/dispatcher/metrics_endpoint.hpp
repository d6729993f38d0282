#pragma once

#include "dispatcher/dispatcher.hpp"
#include "net/http_server.hpp"

namespace kelbo::dispatcher {

// GET /metrics: every counter and histogram, the slot and queue gauges read at this moment,
// the build and the process, in Prometheus' text exposition format 0.0.4.
net::ServerResponse HandleMetrics(Dispatcher& dispatcher, const net::ServerRequest& request);

}  // namespace kelbo::dispatcher

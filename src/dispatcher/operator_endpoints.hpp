#pragma once

#include "dispatcher/dispatcher.hpp"
#include "net/http_server.hpp"

namespace kelbo::dispatcher {

inline constexpr std::size_t kBroadcastBodyLimit = 65536;
inline constexpr std::size_t kSlotFreeBodyLimit = 1 << 20;

// POST /slot/free {"slot":name}: frees the slot; the queue drain that follows is not awaited.
net::ServerResponse HandleSlotFree(Dispatcher& dispatcher, const net::ServerRequest& request);
// GET /slots and GET /queue: copies taken under the lock, written after it.
net::ServerResponse HandleSlots(Dispatcher& dispatcher, const net::ServerRequest& request);
// GET /slots/watch: the slots set aside as lost or passed over (see encodeSlotWatch).
net::ServerResponse HandleSlotWatch(Dispatcher& dispatcher, const net::ServerRequest& request);
net::ServerResponse HandleQueue(Dispatcher& dispatcher, const net::ServerRequest& request);
// POST /broadcast: posts the object, keys sorted, to every slot in turn; answers the counts.
net::ServerResponse HandleBroadcast(Dispatcher& dispatcher, const net::ServerRequest& request);
// GET /history[?limit=N]: the newest recorded decisions first; N from 1 to 1000 (default 100).
net::ServerResponse HandleHistory(Dispatcher& dispatcher, const net::ServerRequest& request);
// GET /metrics: every counter and histogram, the slot and queue gauges read at this moment,
// the build and the process, in Prometheus' text exposition format 0.0.4.
net::ServerResponse HandleMetrics(Dispatcher& dispatcher, const net::ServerRequest& request);
// /healthz, any method: 200 with no body.
net::ServerResponse HandleHealthz(const net::ServerRequest& request);

}  // namespace kelbo::dispatcher

#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/detail/connection_registry.hpp"
#include "net/http_server.hpp"
#include "net/worker_pool.hpp"

namespace kelbo::net::detail {

// What a server's connections share with it; outlives every connection. Only the event
// loop's thread touches sockets; workers run handlers and post the replies back to it.
struct ServerContext {
  ServerContext(std::vector<Route> route_list, ServerLimits server_limits);

  std::unordered_map<std::string, Route> routes;
  const ServerLimits limits;
  // Declared before the event loop: connections still queued there leave it when the loop is
  // destroyed.
  ConnectionRegistry connections;
  boost::asio::io_context io{1};
  // Declared after the event loop, which handlers post their replies to.
  WorkerPool workers;
};

// Serves an accepted connection until it closes: reads each request, hands it to its route's
// handler on a worker, writes the reply, and keeps the connection for the next one where
// HTTP allows. Does nothing once the server is stopping. On the event loop only.
void serveConnection(ServerContext& server, boost::asio::ip::tcp::socket socket);

}  // namespace kelbo::net::detail

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "net/http_client.hpp"

namespace kelbo::net {

struct ServerRequest {
  std::string method;  // as sent: any token reaches the handler
  std::string path;    // the target without its query
  std::vector<HttpHeader> headers;
  std::string body;   // at most the route's body limit
  std::string query;  // what follows the first "?" of the target, empty when none
};

struct ServerResponse {
  int status = 200;
  std::vector<HttpHeader> headers;
  std::string body;
};

// The plain-text error reply: Content-Type "text/plain; charset=utf-8",
// X-Content-Type-Options "nosniff", and the message followed by "\n".
ServerResponse plainTextError(int status, std::string_view message);

// A 200 reply with Content-Type "application/json" and the given body.
ServerResponse jsonReply(std::string body);

// What happens to a request body longer than the route's limit.
enum class OversizedBody {
  kTruncate,  // the handler sees the first `max_body` bytes; the rest is never read
  kReject,    // answered 413 without calling the handler
};

// Runs off the thread that reads the connections, so it may block (on a peer, a lock, a child
// process) without delaying any other request. An exception is answered 500.
using Handler = std::function<ServerResponse(const ServerRequest&)>;

struct Route {
  std::string path;  // matched exactly; every method reaches the handler
  Handler handler;
  std::size_t max_body = 1 << 20;
  OversizedBody oversized = OversizedBody::kReject;
};

// How long a connection may take over each part of a request, and how many may be open.
struct ServerLimits {
  // From the connection's start to the end of its first request head; on a kept-alive
  // connection, from the first byte of a later request to the end of its head.
  std::chrono::milliseconds head_timeout{std::chrono::seconds(10)};
  // From the end of a reply to the first byte of the next request.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(75)};
  // From the end of a request head to the end of its body.
  std::chrono::milliseconds body_timeout{std::chrono::seconds(60)};
  // Open connections beyond which the oldest one still waiting for its request head is closed
  // for each new one; lowered to stay clear of the open-file limit.
  std::size_t max_connections = 10000;
};

// An HTTP/1.1 server with exact-path routes. Connections are read by one event-driven thread
// and cost no thread while they wait; each complete request runs its handler on a worker
// thread, so a handler that blocks never delays another request. Unrouted paths get 404
// "404 page not found". The destructor closes what is still open and waits for the handlers
// still running. serve() must have returned before the server is destroyed.
class HttpServer {
 public:
  explicit HttpServer(std::vector<Route> routes, ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 0.0.0.0:port and listens, without serving yet: connections wait in the backlog. A
  // failure is returned, e.g. "listen tcp 0.0.0.0:19999: bind: address already in use". After
  // shutdown() or close() has begun it binds nothing and succeeds.
  Status bind(std::int64_t port);

  // Serves the bound port until shutdown() or close() begins; then returns success.
  Status serve();

  // bind(), then serve().
  Status listenAndServe(std::int64_t port);

  // Stops accepting, lets requests in flight finish until `deadline`, then closes the rest.
  // Returns when done; serve() has returned as soon as this began.
  void shutdown(std::chrono::steady_clock::time_point deadline);

  // Closes the listener and every connection at once; requests in progress are cut off.
  void close();

  // The port the listener is bound to (useful after listening on port 0), or 0 while no
  // listener is open.
  [[nodiscard]] std::uint16_t localPort() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelbo::net

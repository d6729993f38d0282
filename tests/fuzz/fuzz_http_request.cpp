// The server's request path end to end: any bytes a client could send, over a connection to a
// server on 127.0.0.1, through the parser, the framing checks and the routes, to the bytes it
// answers with before the connection ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/http_server.hpp"

namespace {

using kelbo::net::HttpServer;
using kelbo::net::OversizedBody;
using kelbo::net::Route;
using kelbo::net::ServerRequest;
using kelbo::net::ServerResponse;

ServerResponse echo(const ServerRequest& request) {
  return {200, {{"X-Method", request.method}}, request.path + " " + request.body};
}

std::vector<Route> routes() {
  return {
      {"/echo", echo, 64, OversizedBody::kReject},
      {"/cut", echo, 8, OversizedBody::kTruncate},
      {"/healthz", [](const ServerRequest&) { return ServerResponse{}; }},
      {"/odd",
       [](const ServerRequest& request) {
         return ServerResponse{static_cast<int>(request.body.size()) * 37 % 1100,
                               {{"Content-Length", "3"}, {"Connection", "x"}},
                               request.query};
       }},
  };
}

// A server started on the first input and kept for all of them.
class LoopbackServer {
 public:
  LoopbackServer() {
    if (!server_.bind(0)) __builtin_trap();
    serving_ = std::thread([this] { (void)server_.serve(); });
  }
  ~LoopbackServer() {
    server_.close();
    serving_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return server_.localPort(); }

 private:
  HttpServer server_{routes()};
  std::thread serving_;
};

// Sends `input`, ends the sending side, and returns what arrives until the server closes.
std::string exchange(std::uint16_t port, std::string_view input) {
  const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
  if (connection < 0) __builtin_trap();
  const timeval limit{10, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    __builtin_trap();
  }
  while (!input.empty()) {
    const ssize_t sent = ::send(connection, input.data(), input.size(), MSG_NOSIGNAL);
    if (sent <= 0) break;  // the server closed after a refusal
    input.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::shutdown(connection, SHUT_WR);
  std::string replies;
  std::array<char, 4096> chunk{};
  for (;;) {
    const ssize_t got = ::recv(connection, chunk.data(), chunk.size(), 0);
    if (got <= 0) break;
    replies.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(connection);
  return replies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static LoopbackServer server;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string replies = exchange(server.port(), input);
  // Every answer is a whole HTTP/1.x status line onwards; nothing else is ever written.
  if (!replies.empty() && replies.rfind("HTTP/1.", 0) != 0) __builtin_trap();
  // No more replies than requests could have been sent.
  std::size_t count = 0;
  for (auto at = replies.find("\r\n\r\n"); at != std::string::npos;
       at = replies.find("\r\n\r\n", at + 4)) {
    ++count;
  }
  if (count > size / 2 + 1) __builtin_trap();
  return 0;
}

// The server's request path in memory: any bytes a client could send, through the parser, the
// framing checks and the routes, to the bytes it would be answered with.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/detail/beast_exchange.hpp"

namespace {

using kelbo::net::OversizedBody;
using kelbo::net::Route;
using kelbo::net::ServerRequest;
using kelbo::net::ServerResponse;

ServerResponse echo(const ServerRequest& request) {
  return {200, {{"X-Method", request.method}}, request.path + " " + request.body};
}

const kelbo::net::detail::RouteTable& routes() {
  static const kelbo::net::detail::RouteTable table = {
      {"/echo", {"/echo", echo, 64, OversizedBody::kReject}},
      {"/cut", {"/cut", echo, 8, OversizedBody::kTruncate}},
      {"/healthz", {"/healthz", [](const ServerRequest&) { return ServerResponse{}; }}},
      {"/odd",
       {"/odd",
        [](const ServerRequest& request) {
          return ServerResponse{static_cast<int>(request.body.size()) * 37 % 1100,
                                {{"Content-Length", "3"}, {"Connection", "x"}},
                                request.query};
        }}},
  };
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string replies = kelbo::net::detail::answerInMemory(routes(), input);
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

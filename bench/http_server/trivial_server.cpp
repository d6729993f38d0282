// Serves 200 "ok\n" at the port given as the only argument until SIGINT or SIGTERM, through
// the same worker hand-over as every handler.

#include <cstdio>
#include <cstdlib>

#include "net/http_server.hpp"
#include "platform/signal_watcher.hpp"

namespace {

kelbo::net::ServerResponse ok(const kelbo::net::ServerRequest& /*request*/) {
  return kelbo::net::ServerResponse{200, {}, "ok\n"};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  kelbo::platform::TerminationSignals signals;  // before any thread starts
  kelbo::net::HttpServer server({{.path = "/", .handler = ok}});
  const kelbo::platform::SignalWatcher watcher(signals, [&server] { server.close(); });
  const kelbo::Status served = server.listenAndServe(std::strtoll(argv[1], nullptr, 10));
  if (!served) {
    std::fprintf(stderr, "%s\n", served.error().message().c_str());
    return 1;
  }
  return 0;
}

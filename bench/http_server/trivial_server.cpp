// Serves 200 "ok\n" on "/" at the port given as the only argument until SIGINT or SIGTERM.

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "net/http_server.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before any thread starts

  kelbo::net::HttpServer server({{"/", [](const kelbo::net::ServerRequest&) {
                                    return kelbo::net::ServerResponse{200, {}, "ok\n"};
                                  }}});
  std::thread stopper([&] {
    int received = 0;
    sigwait(&stop_signals, &received);
    server.close();
  });
  const kelbo::Status served = server.listenAndServe(std::strtoll(argv[1], nullptr, 10));
  if (!served) {
    std::fprintf(stderr, "%s\n", served.error().message().c_str());
    pthread_kill(stopper.native_handle(), SIGTERM);
  }
  stopper.join();
  return served ? 0 : 1;
}

#include "net/http_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "net/http_client.hpp"
#include "support/http_test_peer.hpp"

namespace kelbo::net {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using Clock = std::chrono::steady_clock;

// An HttpServer listening on a free port, served on a thread of its own.
class RunningServer {
 public:
  explicit RunningServer(std::vector<Route> routes) : server_(std::move(routes)) {
    serving_ = std::async(std::launch::async, [this] { return server_.listenAndServe(0); });
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (server_.localPort() == 0 && Clock::now() < give_up) {
      if (serving_.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) break;
    }
    port_ = server_.localPort();
  }
  ~RunningServer() {
    server_.close();
    if (serving_.valid()) serving_.wait();
  }

  HttpServer& server() { return server_; }
  int port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // The outcome of listenAndServe, once it has returned.
  Status served() { return serving_.get(); }
  bool stillServing() {
    return serving_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  }

 private:
  HttpServer server_;
  std::future<Status> serving_;
  int port_ = 0;
};

ServerResponse echo(const ServerRequest& request) {
  return {200,
          {{"X-Method", request.method}},
          request.method + " " + request.path + " " + request.body};
}

// A handler that blocks until released, so tests can hold a request in flight.
class Gate {
 public:
  ServerResponse pass(const ServerRequest&) {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return {200, {}, "released"};
  }
  bool waitEntered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool released() {
    std::lock_guard lock(mutex_);
    return released_;
  }
  Route route(std::string path) {
    return {std::move(path), [this](const ServerRequest& request) { return pass(request); }};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

Result<HttpResponse> get(const std::string& url) {
  return makeHttpClient(std::chrono::seconds(30))->send({"GET", url, {}, ""});
}

// Prints status, the named headers and the body of one exchange made with Python's http.client.
constexpr const char* kPythonExchange = R"(
import http.client, sys
port, method, path, body = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4].encode()
conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
conn.request(method, path, body=body or None)
reply = conn.getresponse()
print(reply.status)
for name in ("Content-Type", "X-Content-Type-Options", "Content-Length", "Connection"):
    print(name + ": " + str(reply.getheader(name)))
print(repr(reply.read()))
)";

TEST(HttpServer, EveryMethodReachesTheHandlerAndThePathLosesItsQuery) {
  RunningServer running({{"/echo", echo}});
  ASSERT_NE(running.port(), 0);
  for (const char* method : {"GET", "POST", "DELETE", "PROPFIND", "get", "FOOBAR"}) {
    const auto curl = testing::runCommand("curl -s --noproxy '*' -X " + std::string(method) +
                                          " -d body '" + running.url("/echo?page=2") + "'");
    EXPECT_EQ(curl.output, std::string(method) + " /echo body") << method;
  }
  testing::TempDir dir;
  const auto python = testing::runPython(dir, kPythonExchange,
                                         std::to_string(running.port()) + " PROPFIND /echo x");
  EXPECT_THAT(python.output, StartsWith("200\n"));
  EXPECT_THAT(python.output, HasSubstr("b'PROPFIND /echo x'"));
}

TEST(HttpServer, UnroutedPathsGetThePlainText404) {
  RunningServer running({{"/healthz", echo}});
  testing::TempDir dir;
  for (const char* path : {"/", "/healthz/", "/HEALTHZ", "/nothing?x=1"}) {
    const auto python = testing::runPython(
        dir, kPythonExchange, std::to_string(running.port()) + " GET '" + path + "' ''");
    EXPECT_EQ(python.output,
              "404\nContent-Type: text/plain; charset=utf-8\nX-Content-Type-Options: nosniff\n"
              "Content-Length: 19\nConnection: None\nb'404 page not found\\n'\n")
        << path;
  }
}

TEST(HttpServer, HandlerRepliesCarryTheirStatusHeadersAndBody) {
  RunningServer running({{"/wakeup",
                          [](const ServerRequest& request) {
                            if (request.method != "POST")
                              return plainTextError(405, "method not allowed");
                            return ServerResponse{};
                          }},
                         {"/pending", [](const ServerRequest&) { return jsonReply("[]\n"); }}});
  testing::TempDir dir;
  const std::string port = std::to_string(running.port());
  EXPECT_EQ(testing::runPython(dir, kPythonExchange, port + " GET /wakeup ''").output,
            "405\nContent-Type: text/plain; charset=utf-8\nX-Content-Type-Options: nosniff\n"
            "Content-Length: 19\nConnection: None\nb'method not allowed\\n'\n");
  EXPECT_EQ(testing::runPython(dir, kPythonExchange, port + " POST /wakeup x").output,
            "200\nContent-Type: None\nX-Content-Type-Options: None\nContent-Length: 0\nConnection: "
            "None\nb''\n");
  EXPECT_EQ(testing::runPython(dir, kPythonExchange, port + " GET /pending ''").output,
            "200\nContent-Type: application/json\nX-Content-Type-Options: None\nContent-Length: 3\n"
            "Connection: None\nb'[]\\n'\n");
}

TEST(HttpServer, OversizedBodiesAreRejectedWith413OrCutToTheLimit) {
  std::mutex mutex;
  std::vector<std::string> seen;
  const auto record = [&](const ServerRequest& request) {
    std::lock_guard lock(mutex);
    seen.push_back(request.body);
    return ServerResponse{200, {}, std::to_string(request.body.size())};
  };
  RunningServer running({{"/strict", record, 10, OversizedBody::kReject},
                         {"/cut", record, 5, OversizedBody::kTruncate}});
  const auto curl = [&](const std::string& arguments) {
    return testing::runCommand("curl -s --noproxy '*' -w ' %{http_code}' " + arguments).output;
  };
  EXPECT_EQ(curl("-d 0123456789 " + running.url("/strict")), "10 200");
  EXPECT_EQ(curl("-d 0123456789x " + running.url("/strict")), "request body too large\n 413");
  EXPECT_EQ(curl("-H 'Transfer-Encoding: chunked' -d 0123456789x " + running.url("/strict")),
            "request body too large\n 413");
  EXPECT_EQ(curl("-H 'Transfer-Encoding: chunked' -d 0123456789 " + running.url("/strict")),
            "10 200");
  EXPECT_EQ(curl("-d 0123456789 " + running.url("/cut")), "5 200");
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"0123456789", "0123456789", "01234"}));
}

TEST(HttpServer, TruncatingRouteAnswersWithoutReadingTheRestAndClosesTheConnection) {
  RunningServer running({{"/cut",
                          [](const ServerRequest& request) {
                            return ServerResponse{200, {}, request.body};
                          },
                          5, OversizedBody::kTruncate}});
  // Announces 100 MB, sends 10 bytes and waits for the reply: it must come without the rest.
  const std::string script = R"(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30)
s.sendall(b"POST /cut HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n0123456789")
data = b""
while True:
    chunk = s.recv(65536)
    if not chunk: break
    data += chunk
print(data.split(b"\r\n")[0].decode(), b"Connection: close" in data, data.endswith(b"\r\n\r\n01234"))
)";
  testing::TempDir dir;
  EXPECT_EQ(testing::runPython(dir, script, std::to_string(running.port())).output,
            "HTTP/1.1 200 OK True True\n");
}

TEST(HttpServer, HugeHeaderBlocksGet431) {
  RunningServer running({{"/echo", echo}});
  const std::string script = R"(
import http.client, sys
conn = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=30)
conn.putrequest("GET", "/echo")
for i in range(20):
    conn.putheader("X-Filler-%d" % i, "y" * 4000)
conn.endheaders()
print(conn.getresponse().status)
)";
  testing::TempDir dir;
  EXPECT_EQ(testing::runPython(dir, script, std::to_string(running.port())).output, "431\n");
}

TEST(HttpServer, KeepsConnectionsAliveAcrossRequests) {
  RunningServer running({{"/echo", echo}});
  const std::string script = R"(
import http.client, sys
conn = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=30)
sockets = set()
for body in (b"one", b"two", b"", b"three"):
    conn.request("POST", "/echo", body=body)
    print(conn.getresponse().read().decode())
    sockets.add(id(conn.sock))
print(len(sockets))
)";
  testing::TempDir dir;
  EXPECT_EQ(testing::runPython(dir, script, std::to_string(running.port())).output,
            "POST /echo one\nPOST /echo two\nPOST /echo \nPOST /echo three\n1\n");
}

TEST(HttpServer, ABlockedHandlerDoesNotDelayOtherRequests) {
  Gate gate;
  RunningServer running({gate.route("/block"), {"/healthz", echo}});
  auto blocked = std::async(std::launch::async, [&] { return get(running.url("/block")); });
  ASSERT_TRUE(gate.waitEntered());
  auto health = get(running.url("/healthz"));
  ASSERT_TRUE(health) << health.error().message();
  EXPECT_EQ(health->status, 200);
  EXPECT_FALSE(gate.released());
  gate.release();
  auto released = blocked.get();
  ASSERT_TRUE(released);
  EXPECT_EQ(released->body, "released");
}

TEST(HttpServer, ListenFailuresAreReported) {
  RunningServer first({{"/echo", echo}});
  HttpServer second({{"/echo", echo}});
  const Status taken = second.listenAndServe(first.port());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "listen tcp 0.0.0.0:" + std::to_string(first.port()) +
                                         ": bind: address already in use");
  const Status invalid = second.listenAndServe(70000);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "listen tcp: address 70000: invalid port");
}

TEST(HttpServer, ListenAfterShutdownReturnsAtOnce) {
  HttpServer server({{"/echo", echo}});
  server.shutdown(Clock::now());
  EXPECT_TRUE(server.listenAndServe(0));
  server.close();
  EXPECT_TRUE(server.listenAndServe(0));
}

TEST(HttpServer, GracefulShutdownLetsRequestsInFlightFinishAndClosesIdleConnections) {
  Gate gate;
  RunningServer running({gate.route("/block")});
  const int idle = testing::connectToLoopback(running.port());
  ASSERT_GE(idle, 0);
  auto in_flight = std::async(std::launch::async, [&] { return get(running.url("/block")); });
  ASSERT_TRUE(gate.waitEntered());

  auto stopping = std::async(std::launch::async, [&] {
    running.server().shutdown(Clock::now() + std::chrono::seconds(60));
  });
  EXPECT_TRUE(running.served());  // returns as soon as the shutdown began
  char byte = 0;
  EXPECT_EQ(::recv(idle, &byte, 1, 0), 0);  // the idle connection is closed, not waited for
  ::close(idle);
  EXPECT_EQ(testing::connectToLoopback(running.port()), -1);
  EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  gate.release();
  auto reply = in_flight.get();
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->body, "released");
  stopping.get();
}

TEST(HttpServer, ShutdownCutsOffWhatIsLeftAtTheDeadline) {
  Gate gate;
  RunningServer running({gate.route("/block")});
  auto in_flight = std::async(std::launch::async, [&] { return get(running.url("/block")); });
  ASSERT_TRUE(gate.waitEntered());
  running.server().shutdown(Clock::now() + std::chrono::milliseconds(200));
  auto reply = in_flight.get();
  EXPECT_FALSE(gate.released());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "Get \"" + running.url("/block") + "\": EOF");
  gate.release();
}

TEST(HttpServer, CloseCutsOffRequestsInProgressAtOnce) {
  Gate gate;
  RunningServer running({gate.route("/block")});
  auto in_flight = std::async(std::launch::async, [&] { return get(running.url("/block")); });
  ASSERT_TRUE(gate.waitEntered());
  running.server().close();
  EXPECT_TRUE(running.served());
  auto reply = in_flight.get();
  EXPECT_FALSE(gate.released());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "Get \"" + running.url("/block") + "\": EOF");
  gate.release();
}

}  // namespace
}  // namespace kelbo::net

/*
 * Runs the HTTP server on real sockets and checks it from several kinds of client: get() through
 * the project's own HTTP client, curl and Python scripts, and RawConnection for bytes written out
 * by hand. RunningServer serves on a background thread and closes the server when it goes out of
 * scope. Gate holds a handler inside a request; a test waits for waitEntered() before it acts, so
 * shutdown, close and concurrency are tried while a request is known to be in flight. The last
 * test covers the worker pool.
 */
#include "net/http_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <sstream>

#include "net/http_client.hpp"
#include "net/worker_pool.hpp"
#include "support/http_test_peer.hpp"

namespace kelbo::net {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using Clock = std::chrono::steady_clock;

// An HttpServer listening on a free port, served on a thread of its own.
class RunningServer {
 public:
  // Comes back once the server has a port, checking every 5 ms for up to 30 s. Listening on 0 lets
  // the system choose the port, so it can only be asked for afterwards. If listenAndServe() ends
  // early, the loop stops at once and port() may report 0.
  explicit RunningServer(std::vector<Route> routes, ServerLimits limits = {})
      : server_(std::move(routes), limits) {
    serving_ = std::async(std::launch::async, [this] { return server_.listenAndServe(0); });
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (server_.localPort() == 0 && Clock::now() < give_up) {
      if (serving_.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) break;
    }
    port_ = server_.localPort();
  }
  // close() has to come first, since it is what makes listenAndServe() return. The future is no
  // longer valid if the test has already taken the outcome through served(), and waiting on it
  // would then be undefined.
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
  // Declared before the future so that it is destroyed after it: the serving thread uses server_
  // through `this`.
  HttpServer server_;
  std::future<Status> serving_;
  int port_ = 0;
};

ServerResponse echo(const ServerRequest& request) {
  // Puts the method, path and body into the reply, so a test can read from the answer what the
  // handler was given.
  return {200,
          {{"X-Method", request.method}},
          request.method + " " + request.path + " " + request.body};
}

// A handler that blocks until released, so tests can hold a request in flight.
class Gate {
 public:
  // Announces its arrival and then waits. wait() gives up the mutex while it sleeps, which lets
  // waitEntered(), release() and released() in from other threads.
  ServerResponse pass(const ServerRequest&) {
    std::unique_lock lock(mutex_);
    entered_ = true;
    // One condition variable serves both flags, so each change wakes all waiters and every waiter
    // checks its own flag again.
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return {200, {}, "released"};
  }
  bool waitEntered() {
    std::unique_lock lock(mutex_);
    // False after 30 s, so a request that never arrives fails the test instead of hanging it.
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    // Stays set: once released, the gate lets later requests through without waiting.
    released_ = true;
    changed_.notify_all();
  }
  bool released() {
    std::lock_guard lock(mutex_);
    return released_;
  }
  Route route(std::string path) {
    // The route keeps a pointer to this gate, which is why tests declare the gate before the
    // server that uses it.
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
  // Methods are passed on letter for letter, so "get" must come back in lower case and an invented
  // name must arrive like any other.
  for (const char* method : {"GET", "POST", "DELETE", "PROPFIND", "get", "FOOBAR"}) {
    // --noproxy '*' makes curl go straight to the server even if the environment names a proxy.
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
  // Routes match the exact path: a trailing slash or different letter case is another path. The
  // query is cut off first, so /nothing?x=1 is looked up as /nothing.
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
                            // A default response turns into status 200 with no headers of its own
                            // and an empty body, as the second exchange below shows.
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
  // Handlers run on the server's threads while the test reads the list on its own, so both sides
  // take the lock.
  std::mutex mutex;
  std::vector<std::string> seen;
  const auto record = [&](const ServerRequest& request) {
    std::lock_guard lock(mutex);
    seen.push_back(request.body);
    return ServerResponse{200, {}, std::to_string(request.body.size())};
  };
  // The limit itself is still allowed: ten bytes pass on /strict and eleven are refused. /cut
  // hands the handler the first five bytes and answers as usual.
  RunningServer running({{"/strict", record, 10, OversizedBody::kReject},
                         {"/cut", record, 5, OversizedBody::kTruncate}});
  const auto curl = [&](const std::string& arguments) {
    // curl prints the body and then a space and the status, so "10 200" means that the handler saw
    // ten bytes and replied 200.
    return testing::runCommand("curl -s --noproxy '*' -w ' %{http_code}' " + arguments).output;
  };
  EXPECT_EQ(curl("-d 0123456789 " + running.url("/strict")), "10 200");
  EXPECT_EQ(curl("-d 0123456789x " + running.url("/strict")), "request body too large\n 413");
  // A chunked body announces no total length, so the limit has to be noticed while the chunks are
  // read.
  EXPECT_EQ(curl("-H 'Transfer-Encoding: chunked' -d 0123456789x " + running.url("/strict")),
            "request body too large\n 413");
  EXPECT_EQ(curl("-H 'Transfer-Encoding: chunked' -d 0123456789 " + running.url("/strict")),
            "10 200");
  EXPECT_EQ(curl("-d 0123456789 " + running.url("/cut")), "5 200");
  std::lock_guard lock(mutex);
  // Three entries for five requests: the two rejected bodies did not reach the handler.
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
  // Twenty values of 4000 bytes make 80000 bytes of headers, beyond what the server accepts.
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

// A program started while the server runs (the listener's HTTP helper, say) must hold neither
// the port nor a connection: it could outlive us and keep the port taken.
TEST(HttpServer, ProgramsStartedMeanwhileInheritNeitherThePortNorAConnection) {
  Gate gate;
  RunningServer running({gate.route("/hold")});
  // The request stays open while the script runs, so the server holds both a listening and an
  // accepted socket that a child could inherit.
  auto held = std::async(std::launch::async, [&] { return get(running.url("/hold")); });
  ASSERT_TRUE(gate.waitEntered());
  // The script tries each of its own descriptors as a socket and counts those whose local port is
  // the server's. Both the listener and an accepted connection have that local port, while the
  // client's end has another. Descriptors that are not sockets raise OSError and are passed over,
  // and the tuple check leaves out addresses without a port.
  const std::string script = R"(
import os, socket, sys
port, inherited = int(sys.argv[1]), 0
for name in os.listdir("/proc/self/fd"):
    try:
        with socket.fromfd(int(name), socket.AF_INET, socket.SOCK_STREAM) as candidate:
            address = candidate.getsockname()
            inherited += isinstance(address, tuple) and address[1] == port
    except OSError:
        pass
print(inherited)
)";
  testing::TempDir dir;
  EXPECT_EQ(testing::runPython(dir, script, std::to_string(running.port())).output, "0\n");
  gate.release();
  EXPECT_TRUE(held.get());
}

TEST(HttpServer, ABlockedHandlerDoesNotDelayOtherRequests) {
  Gate gate;
  RunningServer running({gate.route("/block"), {"/healthz", echo}});
  auto blocked = std::async(std::launch::async, [&] { return get(running.url("/block")); });
  ASSERT_TRUE(gate.waitEntered());
  auto health = get(running.url("/healthz"));
  ASSERT_TRUE(health) << health.error().message();
  EXPECT_EQ(health->status, 200);
  // The gate is still shut, which proves that the second answer came while the first handler was
  // waiting.
  EXPECT_FALSE(gate.released());
  gate.release();
  auto released = blocked.get();
  ASSERT_TRUE(released);
  EXPECT_EQ(released->body, "released");
}

TEST(HttpServer, ListenFailuresAreReported) {
  RunningServer first({{"/echo", echo}});
  HttpServer second({{"/echo", echo}});
  // The first server still holds the port, so binding it again must fail, and the message names
  // address, port and reason.
  const Status taken = second.listenAndServe(first.port());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "listen tcp 0.0.0.0:" + std::to_string(first.port()) +
                                         ": bind: address already in use");
  // TCP ports end at 65535, so this number gets an error of its own that mentions no bind.
  const Status invalid = second.listenAndServe(70000);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "listen tcp: address 70000: invalid port");
}

TEST(HttpServer, ListenAfterShutdownReturnsAtOnce) {
  HttpServer server({{"/echo", echo}});
  // A stop that arrives before the server listens must not be lost, or a program told to quit
  // during startup would go on serving. Returning at once counts as success, not as an error.
  server.shutdown(Clock::now());
  EXPECT_TRUE(server.listenAndServe(0));
  server.close();
  EXPECT_TRUE(server.listenAndServe(0));
}

TEST(HttpServer, GracefulShutdownLetsRequestsInFlightFinishAndClosesIdleConnections) {
  Gate gate;
  RunningServer running({gate.route("/block")});
  // Connects and sends nothing, standing for a client that keeps a connection open without a
  // request.
  const int idle = testing::connectToLoopback(running.port());
  ASSERT_GE(idle, 0);
  auto in_flight = std::async(std::launch::async, [&] { return get(running.url("/block")); });
  ASSERT_TRUE(gate.waitEntered());

  // shutdown() waits for requests in flight, so it runs on another thread while the test looks at
  // the state in between. The 60 s deadline is long enough not to cut the blocked request.
  auto stopping = std::async(std::launch::async, [&] {
    running.server().shutdown(Clock::now() + std::chrono::seconds(60));
  });
  EXPECT_TRUE(running.served());  // returns as soon as the shutdown began
  char byte = 0;
  EXPECT_EQ(::recv(idle, &byte, 1, 0), 0);  // the idle connection is closed, not waited for
  ::close(idle);
  // New clients are turned away while the old request is still being served.
  EXPECT_EQ(testing::connectToLoopback(running.port()), -1);
  // shutdown() must still be waiting here, because the gate has not been released.
  EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  gate.release();
  auto reply = in_flight.get();
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->body, "released");
  // With the last request answered, shutdown() returns without using up its 60 s.
  stopping.get();
}

TEST(HttpServer, ShutdownCutsOffWhatIsLeftAtTheDeadline) {
  Gate gate;
  RunningServer running({gate.route("/block")});
  auto in_flight = std::async(std::launch::async, [&] { return get(running.url("/block")); });
  ASSERT_TRUE(gate.waitEntered());
  // Called on the test's own thread this time: the handler is stuck, so the call can end only by
  // reaching its deadline of 200 ms.
  running.server().shutdown(Clock::now() + std::chrono::milliseconds(200));
  auto reply = in_flight.get();
  // Nobody opened the gate, so the client's EOF comes from the cut connection and not from a
  // finished handler.
  EXPECT_FALSE(gate.released());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "Get \"" + running.url("/block") + "\": EOF");
  // The handler still waits inside the gate and has to be let go before the server and the gate
  // are torn down.
  gate.release();
}

TEST(HttpServer, CloseCutsOffRequestsInProgressAtOnce) {
  Gate gate;
  RunningServer running({gate.route("/block")});
  auto in_flight = std::async(std::launch::async, [&] { return get(running.url("/block")); });
  ASSERT_TRUE(gate.waitEntered());
  // Unlike shutdown(), close() takes no deadline and gives the blocked request no time to finish.
  running.server().close();
  EXPECT_TRUE(running.served());
  auto reply = in_flight.get();
  EXPECT_FALSE(gate.released());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "Get \"" + running.url("/block") + "\": EOF");
  gate.release();
}

// A raw connection to the server, for bytes no HTTP client would send.
class RawConnection {
 public:
  // The receive timeout keeps a server that fails to close from hanging the test. A failed
  // connection leaves a negative descriptor, which connected() reports.
  explicit RawConnection(int port) : descriptor_(testing::connectToLoopback(port)) {
    timeval limit{30, 0};
    ::setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~RawConnection() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  // Two copies would close the same descriptor twice.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return descriptor_ >= 0; }
  bool send(std::string_view bytes) { return testing::detail::sendAll(descriptor_, bytes); }
  // Ends the sending side, as a client does that has nothing more to ask.
  void finishSending() { ::shutdown(descriptor_, SHUT_WR); }
  // Everything until the server closes the connection (or 30 s pass).
  std::string readToEnd() {
    std::string data;
    std::array<char, 4096> chunk{};
    for (;;) {
      const ssize_t got = ::recv(descriptor_, chunk.data(), chunk.size(), 0);
      // Zero means the peer closed; a negative value is an error or the 30 s timeout. Both return
      // what has arrived so far, so callers judge by the text.
      if (got <= 0) return data;
      data.append(chunk.data(), static_cast<std::size_t>(got));
    }
  }
  // Whether the server closed the connection, judged by one read within 30 s.
  bool closedByServer() {
    char byte = 0;
    // Only an orderly end of the stream gives 0. A byte of reply gives 1, and a timeout or a reset
    // gives -1, so all of these count as not closed.
    return ::recv(descriptor_, &byte, 1, 0) == 0;
  }

 private:
  int descriptor_;
};

std::string statusLine(std::string_view reply) {
  // Without a line break the whole text comes back, so an empty reply yields an empty line that
  // matches no expected status.
  return std::string(reply.substr(0, reply.find("\r\n")));
}

int countOf(std::string_view text, std::string_view part) {
  int count = 0;
  // Moves on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// The parser bounds what one call sees; a head over the limit must be refused however it was
// cut into reads (line by line, or in two large reads the second of which ends the head), and
// one under it taken however it was cut.
TEST(HttpServer, AHeadTakenInPiecesIsBoundedAsAWhole) {
  RunningServer running({{"/echo", echo}});
  // Each line is 1012 bytes and the rest of the head is 50. Sixty lines make 60770 bytes, which
  // pass, and seventy make 70890, which do not, so the limit lies between the two. With pieces of
  // 40000 bytes the refused head arrives as 40000 and 30890, neither of which is over the limit
  // alone.
  const std::string line = "X-Filler: " + std::string(1000, 'y') + "\r\n";
  const std::string kTooLarge = "HTTP/1.1 431 Request Header Fields Too Large";
  struct Case {
    const char* name;
    int lines;
    std::size_t piece;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"line by line", 100, line.size(), kTooLarge},
      {"last read ends the head", 70, 40000, kTooLarge},
      {"one read per head", 70, 1 << 20, kTooLarge},
      {"under the limit, in two reads", 60, 40000, "HTTP/1.1 200 OK"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::string head = "GET /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    for (int lines = 0; lines < test.lines; ++lines) head += line;
    head += "\r\n";
    RawConnection raw(running.port());
    ASSERT_TRUE(raw.connected());
    for (std::size_t sent = 0; sent < head.size(); sent += test.piece) {
      // The server may refuse the head and close before all of it is sent, so a failed send only
      // ends the loop and the reply is still read.
      if (!raw.send(std::string_view(head).substr(sent, test.piece))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // one read per piece
    }
    EXPECT_EQ(statusLine(raw.readToEnd()), test.status);
  }
}

// Framing that a proxy in front could read differently is refused, with the connection, so
// that no body is ever taken for a request of its own.
TEST(HttpServerFraming, UnframeableTransferEncodingsAndBadChunksGet400AndTheConnectionEnds) {
  // A complete request placed where a body belongs. A server that misjudged where the body ends
  // would take it for the next request and answer it.
  const std::string smuggled = "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n";
  std::ostringstream chunk_size;
  // Chunk sizes are written in hexadecimal: the 31 bytes of the inner request become "1f".
  chunk_size << std::hex << smuggled.size();
  const std::string chunked_smuggle = chunk_size.str() + "\r\n" + smuggled + "\r\n0\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::string body;
  };
  // In the first five rows the codings do not end in a single valid "chunked", so the body's
  // length is unknown. In the last two the coding is fine but the chunks are not: "zz" is no
  // number, and a chunk said to hold 3 bytes holds 5.
  const std::vector<Case> cases = {
      {"xchunked", "Transfer-Encoding: xchunked\r\n", chunked_smuggle},
      {"chunked then identity", "Transfer-Encoding: chunked, identity\r\n", chunked_smuggle},
      {"gzip alone", "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n", "hello" + smuggled},
      {"empty coding list", "Transfer-Encoding: \r\n", smuggled},
      {"two fields, chunked first", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n",
       chunked_smuggle},
      {"bogus chunk size", "Transfer-Encoding: chunked\r\n", "zz\r\nhello\r\n0\r\n\r\n"},
      {"chunk longer than said", "Transfer-Encoding: chunked\r\n",
       "3\r\nhello\r\n0\r\n\r\n" + smuggled},
  };
  // Atomic because the handler runs on the server's threads.
  std::atomic<int> handled = 0;
  const Route counting{"/echo", [&](const ServerRequest& request) {
                         ++handled;
                         return echo(request);
                       }};
  RunningServer running({counting});
  for (const Case& test : cases) {
    const std::string request =
        "POST /echo HTTP/1.1\r\nHost: x\r\n" + test.head + "\r\n" + test.body;
    RawConnection raw(running.port());
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.send(request));
    const std::string live = raw.readToEnd();  // ends: the server closed the connection
    EXPECT_EQ(statusLine(live), "HTTP/1.1 400 Bad Request") << test.name;
    // Each reply starts with its own status line, so one match means that the inner request got no
    // answer.
    EXPECT_EQ(countOf(live, "HTTP/1.1 "), 1) << test.name;
    EXPECT_THAT(live, HasSubstr("Connection: close\r\n")) << test.name;
    EXPECT_THAT(live, ::testing::EndsWith("\r\n\r\nbad request\n")) << test.name;
  }
  // The refusal comes before routing to the handler, even for requests whose path is valid.
  EXPECT_EQ(handled.load(), 0);
}

TEST(HttpServerFraming, ChunkedBodiesAndPipelinedRequestsAreServedInOrder) {
  RunningServer running({{"/echo", echo}});
  RawConnection raw(running.port());
  ASSERT_TRUE(raw.connected());
  // Five requests in a single write. "gzip, chunked" is accepted because chunked comes last and
  // marks the end of the body, and the content is passed on as it came, without unpacking. The
  // fourth request asks to close, so the fifth must stay unanswered.
  ASSERT_TRUE(raw.send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
      "3\r\none\r\n0\r\n\r\n"
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\ntwo"
      "HEAD /echo HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
      "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string replies = raw.readToEnd();
  // The two POSTs and the HEAD; a fourth would mean that the request after "Connection: close" had
  // been served.
  EXPECT_EQ(countOf(replies, "HTTP/1.1 200 OK\r\n"), 3);
  EXPECT_EQ(countOf(replies, "HTTP/1.1 100 Continue\r\n\r\n"), 1);
  EXPECT_THAT(replies, HasSubstr("\r\n\r\nPOST /echo one"));
  EXPECT_THAT(replies, HasSubstr("\r\n\r\nPOST /echo two"));
  EXPECT_THAT(replies, ::testing::EndsWith("\r\n\r\n404 page not found\n"));  // then it closed
}

// Replies byte for byte: status line, the handler's own headers in
// their order, Date, the framing, and "Connection" only where the version needs it said.
TEST(HttpServerReplies, AreLaidOutByteForByte) {
  struct Case {
    const char* name;
    ServerResponse reply;
    std::string request;   // what follows the path
    std::string expected;  // "<date>" stands for the Date header's value
  };
  const std::string kKeptAlive = " HTTP/1.1\r\nHost: x\r\n\r\n";
  // HTTP/1.1 keeps a connection open by default and so only mentions closing, while HTTP/1.0
  // closes by default and only mentions keeping alive. The server works out the framing itself: a
  // handler's content-length of 9 is dropped and the real 2 is written. A 204 has neither length
  // nor body, and a status such as 42, which is no valid code, becomes 500.
  const std::vector<Case> cases = {
      {"empty 200",
       {200, {}, ""},
       kKeptAlive,
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n"},
      {"headers and body",
       {503, {{"Content-Type", "text/plain"}, {"x-b", "2"}}, "full\n"},
       kKeptAlive,
       "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nx-b: 2\r\n"
       "Date: <date>\r\nContent-Length: 5\r\n\r\nfull\n"},
      {"framing headers dropped, own Date kept",
       {200, {{"content-length", "9"}, {"Date", "then"}, {"Connection", "x"}}, "ab"},
       kKeptAlive,
       "HTTP/1.1 200 OK\r\nDate: then\r\nContent-Length: 2\r\n\r\nab"},
      {"no body for 204",
       {204, {}, "ignored"},
       kKeptAlive,
       "HTTP/1.1 204 No Content\r\nDate: <date>\r\n\r\n"},
      {"unknown status",
       {299, {}, ""},
       kKeptAlive,
       "HTTP/1.1 299 status code 299\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n"},
      {"status out of range",
       {42, {}, ""},
       kKeptAlive,
       "HTTP/1.1 500 Internal Server Error\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n"},
      {"closing",
       {200, {}, "b"},
       " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 1\r\nConnection: close\r\n\r\nb"},
      {"HTTP/1.0",
       {200, {}, "b"},
       " HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nDate: <date>\r\nContent-Length: 1\r\n\r\nb"},
      {"HTTP/1.0 kept alive",
       {200, {}, "b"},
       " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK\r\nDate: <date>\r\nContent-Length: 1\r\nConnection: keep-alive\r\n\r\nb"},
  };
  // The query names the case whose reply to give.
  RunningServer running({{"/r", [&](const ServerRequest& request) {
                            // "GET /r?3" answers with cases[3]. Without a query the reply is a
                            // fixed "abc", which the HEAD check at the end relies on.
                            return request.query.empty()
                                       ? ServerResponse{200, {}, "abc"}
                                       : cases.at(std::stoul(request.query)).reply;
                          }}});
  // One connection per request. Ending the sending side tells the server that no further request
  // comes, so it closes even a kept-alive connection after its reply and readToEnd() need not wait
  // for a timeout.
  const auto exchange = [&](const std::string& request) {
    RawConnection raw(running.port());
    EXPECT_TRUE(raw.send(request));
    raw.finishSending();
    return raw.readToEnd();
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const Case& test = cases[index];
    std::string reply = exchange("GET /r?" + std::to_string(index) + test.request);
    const std::size_t date = reply.find("Date: ");
    // The date changes with each run, so its value, which starts six characters after "Date: ", is
    // replaced by the placeholder. The row whose handler sets its own Date has no placeholder and
    // is compared as it is.
    if (date != std::string::npos && test.expected.find("<date>") != std::string::npos) {
      const std::size_t end = reply.find("\r\n", date);
      reply.replace(date + 6, end - date - 6, "<date>");
    }
    EXPECT_EQ(reply, test.expected) << test.name;
  }
  // HEAD announces the length that a GET would have, 3 for "abc", but nothing may follow the blank
  // line.
  EXPECT_THAT(exchange("HEAD /r HTTP/1.1\r\nHost: x\r\n\r\n"),
              ::testing::EndsWith("\r\nContent-Length: 3\r\n\r\n"));
}

// Short enough to test in real time. The idle limit must stay clearly above the head limit,
// because the keep-alive test below waits for a time between the two.
ServerLimits shortLimits() {
  ServerLimits limits;
  limits.head_timeout = std::chrono::milliseconds(300);
  limits.idle_timeout = std::chrono::milliseconds(900);
  limits.body_timeout = std::chrono::milliseconds(300);
  return limits;
}

TEST(HttpServerTimeouts, SilentAndTricklingHeadsAndStalledBodiesAreClosed) {
  RunningServer running({{"/echo", echo}}, shortLimits());
  RawConnection silent(running.port());
  RawConnection trickling(running.port());
  RawConnection stalled(running.port());
  // Announces ten bytes and sends four, so the head is complete and only the body is late.
  ASSERT_TRUE(stalled.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nhalf"));
  const auto give_up = Clock::now() + std::chrono::seconds(20);
  bool trickle_cut = false;
  // These 29 bytes at 50 ms each take about 1.4 s, well over the 300 ms a head may take, and the
  // blank line that would end the head is missing. The limit has to count from the start of the
  // head; one that began anew with each byte would not fire.
  for (char byte : std::string("GET /echo HTTP/1.1\r\nHost: x\r\n")) {
    if (Clock::now() > give_up || !trickling.send(std::string(1, byte))) {
      trickle_cut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A write can still succeed just after the other side has closed, so if no send failed, one read
  // settles it.
  EXPECT_TRUE(trickle_cut || trickling.closedByServer());  // a byte now and then is not enough
  EXPECT_TRUE(silent.closedByServer());
  EXPECT_EQ(stalled.readToEnd(), "");  // cut without an answer
}

TEST(HttpServerTimeouts, AKeptAliveConnectionMayWaitLongerForItsNextRequest) {
  RunningServer running({{"/echo", echo}}, shortLimits());
  RawConnection raw(running.port());
  const std::string request = "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(raw.send(request));
  // Longer than a head may take, shorter than the wait for a next request.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Two requests in one write: with the one sent before the pause that makes three answers, and
  // the last request asks for the close that ends readToEnd().
  ASSERT_TRUE(raw.send(request + "GET /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(countOf(raw.readToEnd(), "HTTP/1.1 200 OK"), 3);

  RawConnection idle(running.port());
  ASSERT_TRUE(idle.send(request));
  const auto started = Clock::now();
  EXPECT_EQ(countOf(idle.readToEnd(), "HTTP/1.1 200 OK"), 1);  // closed after the idle time
  // Slightly below the 900 ms limit, because the clock is read only after the request has been
  // sent.
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(800));
}

TEST(HttpServerConnections, AtTheCapTheOldestConnectionWithoutAHeadMakesRoom) {
  ServerLimits limits;
  // The three raw connections below fill the cap, so the request made by get() is the fourth and
  // needs a place.
  limits.max_connections = 3;
  RunningServer running({{"/healthz", echo}}, limits);
  RawConnection oldest(running.port());
  // Part of a request line. Sending something does not protect a connection; as long as its head
  // is incomplete it can be dropped.
  ASSERT_TRUE(oldest.send("GET /hea"));
  RawConnection second(running.port());
  RawConnection third(running.port());
  ASSERT_TRUE(second.send("GET /healthz HTTP/1.1\r\n"));
  auto health = get(running.url("/healthz"));
  ASSERT_TRUE(health) << health.error().message();
  EXPECT_EQ(health->status, 200);
  EXPECT_TRUE(oldest.closedByServer());
  // Its head was incomplete as well, but it was opened later, so only the oldest one had to go.
  ASSERT_TRUE(second.send("Host: x\r\nConnection: close\r\n\r\n"));  // still served
  EXPECT_EQ(statusLine(second.readToEnd()), "HTTP/1.1 200 OK");
}

TEST(HttpServer, BindsBeforeServingAndQueuedConnectionsAreServedOnceItServes) {
  HttpServer server({{"/echo", echo}});
  // bind() alone reserves the port and makes localPort() known, so a taken port is reported before
  // any serving starts.
  ASSERT_TRUE(server.bind(0));
  const int port = server.localPort();
  ASSERT_NE(port, 0);
  HttpServer second({{"/echo", echo}});
  const Status taken = second.bind(port);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(),
            "listen tcp 0.0.0.0:" + std::to_string(port) + ": bind: address already in use");

  RawConnection early(port);  // waits in the backlog
  ASSERT_TRUE(early.send("GET /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  // serve() blocks until the server is closed, so it needs its own thread; the early request is
  // answered without being sent again.
  auto serving = std::async(std::launch::async, [&] { return server.serve(); });
  EXPECT_EQ(statusLine(early.readToEnd()), "HTTP/1.1 200 OK");
  server.close();
  EXPECT_TRUE(serving.get());
}

TEST(WorkerPool, RunsBlockedTasksSideBySideAndIdleThreadsEnd) {
  // Threads without work end after 50 ms, short enough for the test to watch them go.
  WorkerPool pool(std::chrono::milliseconds(50));
  std::promise<void> release;
  // Each task holds its own copy of the shared future, as several threads may wait on the same
  // result only through separate copies.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> done = 0;
  for (int i = 0; i < 4; ++i) {
    pool.run([&, released] {
      released.wait();
      ++done;
    });
  }
  // All four tasks are blocked, so four threads show that the pool starts another one rather than
  // queueing work behind a busy thread.
  EXPECT_EQ(pool.threadCount(), 4u);
  release.set_value();
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  // Waits for both conditions: the tasks finish first, and the threads go only after their idle
  // time. The deadline turns a stuck pool into a failed check.
  while ((done.load() < 4 || pool.threadCount() != 0) && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(done.load(), 4);
  EXPECT_EQ(pool.threadCount(), 0u);
}

}  // namespace
}  // namespace kelbo::net

/*
 * Exercises the HTTP client over real sockets by letting it talk to scripted peers. A peer's
 * script picks the reply from the request it sees, and seen() lists the requests in order of
 * arrival, so a test sends first and then checks both the response and what went over the wire.
 * Plain tests go through send(), which makes a new client per call; the streaming ones pass a
 * PieceSink that collects the body. The tests at the end cover the dynamic library loader and the
 * URL helpers, which need no peer.
 */
#include "net/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include "net/url_host.hpp"
#include "platform/dynamic_library.hpp"
#include "support/http_test_peer.hpp"

namespace kelbo::net {
namespace {

using testing::CommandOutput;
using ::testing::HasSubstr;
using testing::reply;
using testing::ScriptedPeer;
using testing::ScriptedReply;
using testing::SeenRequest;
using ::testing::StartsWith;

// Only an upper bound for tests that do not look at timing; the timeout test passes a value of its
// own.
constexpr std::chrono::seconds kTestTimeout{10};

// A new client for each call means that a change to the environment, as in the proxy and
// certificate tests, takes effect with the next request.
Result<HttpResponse> send(HttpRequest request, std::chrono::milliseconds timeout = kTestTimeout) {
  return makeHttpClient(timeout)->send(request);
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndReturnsAnyStatusWithItsBody) {
  ScriptedPeer peer([](const SeenRequest&) { return reply(404, "{\"message\":\"nope\"}\n"); });
  auto response = send({"POST",
                        peer.url("/api/v1/x?page=2"),
                        {{"Content-Type", "application/json"}, {"Authorization", "token s3cret"}},
                        "{\"body\":\"hi\"}"});
  ASSERT_TRUE(response) << response.error().message();
  // An error status is still a completed exchange: the Result is ok and the caller has to look at
  // status.
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, "{\"message\":\"nope\"}\n");
  const SeenRequest seen = peer.seen().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api/v1/x?page=2");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("Authorization"), "token s3cret");
  EXPECT_EQ(seen.body, "{\"body\":\"hi\"}");
  // With "Expect: 100-continue" a client may hold its body back until the server agrees, which
  // costs a wait on servers that do not answer it.
  EXPECT_FALSE(seen.hasHeader("Expect"));
}

TEST(HttpClient, AddsNoContentTypeOfItsOwnAndSendsBodiesWithAnyMethod) {
  ScriptedPeer peer([](const SeenRequest&) { return reply(200, ""); });
  ASSERT_TRUE(send({"DELETE", peer.url("/register"), {}, "{\"repo\":\"o/r\"}"}));
  ASSERT_TRUE(send({"POST", peer.url("/empty"), {}, ""}));
  ASSERT_TRUE(send({"PROPFIND", peer.url("/odd"), {}, ""}));
  const auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "DELETE");
  EXPECT_EQ(seen[0].body, "{\"repo\":\"o/r\"}");
  EXPECT_FALSE(seen[0].hasHeader("Content-Type"));
  // A POST without a body still states a length of 0, so the server knows that nothing follows the
  // head.
  EXPECT_EQ(seen[1].header("Content-Length"), "0");
  EXPECT_FALSE(seen[1].hasHeader("Content-Type"));
  EXPECT_EQ(seen[2].method, "PROPFIND");
}

// How a POST looks after a redirect with this status: the method of the second request, and
// whether body and Content-Type travel along.
struct RedirectCase {
  int status;
  const char* method_after;
  bool body_kept;
};

// Names the case in test listings by what it feeds in.
void PrintTo(const RedirectCase& c, std::ostream* out) { *out << c.status; }

class HttpClientRedirect : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(HttpClientRedirect, FollowsWithTheMethodAndBodyTheStatusCallsFor) {
  const RedirectCase c = GetParam();
  ScriptedPeer peer([&](const SeenRequest& request) {
    if (request.target == "/start") return reply(c.status, "moved", "Location: /final\r\n");
    return reply(200, "arrived");
  });
  auto response = send(
      {"POST", peer.url("/start"), {{"Content-Type", "application/json"}, {"X-Keep", "1"}}, "{}"});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "arrived");
  const auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/final");
  EXPECT_EQ(seen[1].method, c.method_after);
  // A header that does not describe the body survives the redirect in both cases.
  EXPECT_EQ(seen[1].header("X-Keep"), "1");
  if (c.body_kept) {
    EXPECT_EQ(seen[1].body, "{}");
    EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
  } else {
    // Once the body is dropped, the headers that describe it have to go too, or the GET would
    // announce content that is not sent.
    EXPECT_EQ(seen[1].body, "");
    EXPECT_FALSE(seen[1].hasHeader("Content-Type"));
    EXPECT_FALSE(seen[1].hasHeader("Content-Length"));
  }
}

INSTANTIATE_TEST_SUITE_P(Statuses, HttpClientRedirect,
                         ::testing::Values(RedirectCase{301, "GET", false},
                                           RedirectCase{302, "GET", false},
                                           RedirectCase{303, "GET", false},
                                           RedirectCase{307, "POST", true},
                                           RedirectCase{308, "POST", true}));

TEST(HttpClient, DeleteTurnsIntoGetAfter302AndRedirectWithoutLocationIsTheReply) {
  ScriptedPeer peer([](const SeenRequest& request) {
    if (request.target == "/gone") return reply(302, "", "Location: /there\r\n");
    if (request.target == "/nowhere") return reply(302, "no location");
    return reply(200, "here");
  });
  ASSERT_TRUE(send({"DELETE", peer.url("/gone"), {}, "x"}));
  EXPECT_EQ(peer.seen().at(1).method, "GET");
  // Without a Location there is nowhere to go, so the 302 itself is handed back with its body
  // instead of an error.
  auto bare = send({"GET", peer.url("/nowhere"), {}, ""});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 302);
  EXPECT_EQ(bare->body, "no location");
}

// /hop/N redirects to /hop/N+1 until N reaches `last`.
ScriptedPeer::Script hops(int last) {
  // `last` is captured by value because the script runs long after hops() has returned.
  return [last](const SeenRequest& request) {
    // Skips the five characters of "/hop/", so "/hop/7" gives 7.
    const int n = std::stoi(request.target.substr(5));
    if (n < last) return reply(307, "", "Location: /hop/" + std::to_string(n + 1) + "\r\n");
    return reply(200, "done after " + std::to_string(n));
  };
}

TEST(HttpClient, FollowsTenRedirectsAndStopsAtTheEleventh) {
  // Requests for /hop/0 to /hop/10 make eleven exchanges and ten redirects, which is exactly the
  // limit.
  ScriptedPeer ten(hops(10));
  auto followed = send({"POST", ten.url("/hop/0"), {}, "b"});
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(followed->body, "done after 10");

  ScriptedPeer eleven(hops(11));
  auto stopped = send({"POST", eleven.url("/hop/0"), {}, "b"});
  // The reply to /hop/10 is the eleventh redirect. Its target /hop/11 is named in the error but
  // not requested, so the peer has seen only the eleven requests from /hop/0 to /hop/10.
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(),
            "Post \"" + eleven.url("/hop/11") + "\": stopped after 10 redirects");
  EXPECT_EQ(eleven.seen().size(), 11u);
}

TEST(HttpClient, CredentialsFollowOnlyToTheSameOrigin) {
  ScriptedPeer other_port([](const SeenRequest&) { return reply(200, ""); });
  // Three redirects that differ in where they lead: /same stays on the origin, /away keeps the
  // port but changes the host name to localhost, and /port keeps the host but changes the port.
  // The script learns the peer's own port from the X-Port header, since the peer is still being
  // constructed when the script is written down.
  ScriptedPeer peer([&other_port](const SeenRequest& request) {
    if (request.target == "/same") return reply(302, "", "Location: /other-path\r\n");
    if (request.target == "/away") {
      return reply(302, "",
                   "Location: http://localhost:" + request.header("X-Port") + "/landed\r\n");
    }
    if (request.target == "/port") {
      return reply(307, "", "Location: " + other_port.url("/landed") + "\r\n");
    }
    return reply(200, "");
  });
  const HttpHeader port{"X-Port", std::to_string(peer.port())};
  const std::vector<HttpHeader> credentials = {
      {"Authorization", "token t"}, {"Cookie", "c=1"}, port};
  ASSERT_TRUE(send({"GET", peer.url("/same"), credentials, ""}));
  ASSERT_TRUE(send({"GET", peer.url("/away"), credentials, ""}));
  ASSERT_TRUE(send({"GET", peer.url("/port"), credentials, ""}));
  const auto seen = peer.seen();
  // In order: /same, /other-path, /away, /landed, /port. The request after the last one arrives at
  // other_port.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1].header("Authorization"), "token t");
  EXPECT_EQ(seen[1].header("Cookie"), "c=1");
  EXPECT_EQ(seen[3].target, "/landed");
  EXPECT_FALSE(seen[3].hasHeader("Authorization"));
  EXPECT_FALSE(seen[3].hasHeader("Cookie"));
  const auto elsewhere = other_port.seen();
  ASSERT_EQ(elsewhere.size(), 1u);
  EXPECT_FALSE(elsewhere[0].hasHeader("Authorization"));
  EXPECT_FALSE(elsewhere[0].hasHeader("Cookie"));
  // An ordinary header still crosses to the other origin; only the credentials are held back.
  EXPECT_EQ(elsewhere[0].header("X-Port"), std::to_string(peer.port()));
}

TEST(HttpClient, UsesProxiesFromTheEnvironmentButNeverForLoopback) {
  ScriptedPeer proxy([](const SeenRequest&) { return reply(200, "via proxy"); });
  ScriptedPeer direct([](const SeenRequest&) { return reply(200, "direct"); });
  ::setenv("http_proxy", proxy.url("").c_str(), 1);
  // Names under .example are reserved and belong to no real host, so an answer can come only
  // through the proxy. A proxy is asked with the full URL as the target, not just the path.
  auto far = send({"GET", "http://relay.example/register", {}, ""});
  auto near = send({"GET", direct.url("/x"), {}, ""});
  ::unsetenv("http_proxy");
  // Checked after the variable is gone: a failing ASSERT leaves the test at once and would
  // otherwise pass the proxy on to later tests.
  ASSERT_TRUE(far) << far.error().message();
  EXPECT_EQ(far->body, "via proxy");
  EXPECT_EQ(proxy.seen().at(0).target, "http://relay.example/register");
  ASSERT_TRUE(near) << near.error().message();
  EXPECT_EQ(near->body, "direct");
}

TEST(HttpClient, OverallTimeoutCutsOffADrippingReply) {
  ScriptedPeer peer([](const SeenRequest&) {
    ScriptedReply slow = reply(200, std::string(30, 'x'));
    // Bytes keep arriving in small steps, so a limit on silence alone would not fire; the timeout
    // has to cover the whole exchange.
    slow.drip = true;
    return slow;
  });
  const auto started = std::chrono::steady_clock::now();
  auto response = send({"GET", peer.url("/slow"), {}, ""}, std::chrono::seconds(1));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "Get \"" + peer.url("/slow") + "\": timeout after 1s");
  // Far above the one second asked for, so a busy machine does not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// Takes what a stream delivers, piece by piece; refuses once it holds `limit` bytes.
class PieceSink final : public platform::OutputSink {
 public:
  // npos as the default means no limit in practice.
  explicit PieceSink(std::size_t limit = std::string::npos) : limit_(limit) {}

  Status write(std::string_view bytes) override {
    // The limit is checked before appending, so the piece that crosses it is still taken whole.
    // With a limit of 1 the first non-empty piece is accepted whatever its size, and the next one
    // is refused.
    if (text.size() >= limit_) return Error("writing standard output: broken pipe");
    text.append(bytes);
    ++pieces;
    return success();
  }

  std::string text;
  int pieces = 0;

 private:
  std::size_t limit_;
};

TEST(HttpClientStream, HandsOnlyTheFinalSuccessBodyToTheSinkAsItArrives) {
  const std::string log(3 << 20, 'l');
  ScriptedPeer peer([&](const SeenRequest& request) {
    if (request.target == "/start") return reply(302, "moved", "Location: /log\r\n");
    return reply(200, log);
  });
  PieceSink sink;
  auto response = makeHttpClient(kTestTimeout)->stream({"GET", peer.url("/start"), {}, ""}, sink);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  // The body went to the sink and is not kept a second time in the response.
  EXPECT_EQ(response->body, "");
  // Compared with == inside EXPECT_TRUE so that a failure prints a byte count and not three
  // megabytes of text. Equality also shows that "moved", the redirect's own body, did not reach
  // the sink.
  EXPECT_TRUE(sink.text == log) << sink.text.size() << " bytes arrived";
  EXPECT_GT(sink.pieces, 1);
}

TEST(HttpClientStream, KeepsTheStartOfARefusedReplysBodyAndStreamsNothing) {
  // 1000 bytes more than is kept, so the cut at kKeptErrorBody shows.
  const std::string page(kKeptErrorBody + 1000, 'e');
  ScriptedPeer peer([&](const SeenRequest&) { return reply(404, page); });
  PieceSink sink;
  auto response = makeHttpClient(kTestTimeout)->stream({"GET", peer.url("/gone"), {}, ""}, sink);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, page.substr(0, kKeptErrorBody));
  EXPECT_EQ(sink.text, "");
}

TEST(HttpClientStream, ASinkErrorStopsTheExchangeAndComesBackUnchanged) {
  // Four megabytes do not arrive in one piece, which gives the sink a second write to refuse.
  ScriptedPeer peer([](const SeenRequest&) { return reply(200, std::string(4 << 20, 'x')); });
  PieceSink sink(1);
  auto response = makeHttpClient(kTestTimeout)->stream({"GET", peer.url("/log"), {}, ""}, sink);
  ASSERT_FALSE(response);
  // The sink's message stands alone, without the method and URL put in front of transport errors,
  // so the caller can tell that its own output failed.
  EXPECT_EQ(response.error().message(), "writing standard output: broken pipe");
  EXPECT_EQ(sink.pieces, 1);
}

TEST(HttpClient, TransportFailuresNameMethodUrlAndCause) {
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(testing::unusedPort()) + "/wakeup";
  auto response = send({"POST", refused, {}, "{}"});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "Post \"" + refused + "\": connection refused");

  // An empty scripted reply makes the peer hang up without answering, which the client reports as
  // EOF.
  ScriptedPeer hangs_up([](const SeenRequest&) { return ScriptedReply{}; });
  auto empty = send({"GET", hangs_up.url("/"), {}, ""});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Get \"" + hangs_up.url("/") + "\": EOF");
  auto unusual = send({"PROPFIND", hangs_up.url("/"), {}, ""});
  ASSERT_FALSE(unusual);
  // The common methods appear as Get, Post or Delete in messages; one outside that set is written
  // as it was given.
  EXPECT_EQ(unusual.error().message(), "PROPFIND \"" + hangs_up.url("/") + "\": EOF");
}

TEST(HttpClient, RefusesUrlsAndHeadersThatDoNotParse) {
  // The header row aims at port 1, yet the error is about the header and not the connection. A
  // line break inside a value would end the header and start another one, so such a value must not
  // be sent.
  const struct {
    HttpRequest request;
    std::string error;
  } cases[] = {
      {{"GET", "relay.example/register", {}, ""},
       "Get \"relay.example/register\": unsupported protocol scheme \"\""},
      {{"DELETE", "ftp://127.0.0.1/x", {}, ""},
       "Delete \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
      {{"POST", "http://[::1/x", {}, ""}, "Post \"http://[::1/x\": invalid URL: "},
      {{"POST", "http://127.0.0.1:1/x", {{"X-Bad", "a\r\nInjected: yes"}}, ""},
       "Post \"http://127.0.0.1:1/x\": invalid header field value for \"X-Bad\""},
  };
  for (const auto& c : cases) {
    auto response = send(c.request);
    ASSERT_FALSE(response) << c.request.url;
    // Only the start is compared, because the text after "invalid URL: " is left open.
    EXPECT_THAT(response.error().message(), StartsWith(c.error));
  }
}

TEST(HttpClient, HttpsTrustsTheCaNamedBySslCertFile) {
  testing::TempDir dir;
  const std::string d = dir.path().string();
  dir.write("san.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  // The text ends with a closing parenthesis whose partner is added in the runCommand() call
  // below. The subshell lets one redirection silence all the commands, and && stops at the first
  // that fails.
  const std::string make_certificates = "cd " + d +
                                        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout "
                                        "ca.key -out ca.pem -days 2 -subj /CN=kelbo-test-ca"
                                        " && openssl req -newkey rsa:2048 -nodes -keyout "
                                        "server.key -out server.csr -subj /CN=127.0.0.1"
                                        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey "
                                        "ca.key -CAcreateserial -out server.pem -days 2"
                                        " -extfile san.cnf) >/dev/null 2>&1";
  ASSERT_EQ(testing::runCommand("(" + make_certificates).exit_status, 0);

  // Port 0 lets the system pick a free port, which the script reports through a file. It writes
  // port.tmp first and renames it, so a reader finds either no file or the complete number. The
  // daemon thread serves until the read on standard input returns, and then the process ends.
  const std::string server_script = R"(
import http.server, os, ssl, sys, threading
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        self.send_response(200); self.send_header("Content-Length", "6"); self.end_headers(); self.wfile.write(b"secure")
    def log_message(self, *a): pass
server = http.server.HTTPServer(("127.0.0.1", 0), H)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1] + "/server.pem", sys.argv[1] + "/server.key")
server.socket = context.wrap_socket(server.socket, server_side=True)
open(sys.argv[1] + "/port.tmp", "w").write(str(server.server_address[1]))
os.rename(sys.argv[1] + "/port.tmp", sys.argv[1] + "/port")
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
)";
  dir.write("https_server.py", server_script);
  // The server lives until its standard input closes, at pclose().
  FILE* server = ::popen(("python3 " + d + "/https_server.py " + d).c_str(), "w");
  ASSERT_NE(server, nullptr);
  std::string port;
  for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       port.empty() && std::chrono::steady_clock::now() < give_up;) {
    // While the file is missing the extraction fails and port stays empty, so the loop tries again
    // every 20 ms for up to 30 s.
    std::ifstream(dir.path() / "port") >> port;
    if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(port.empty());
  const std::string url = "https://127.0.0.1:" + port + "/";

  ::setenv("SSL_CERT_FILE", (d + "/ca.pem").c_str(), 1);
  // Same server and same URL twice; the variable is the only difference, so it alone decides
  // whether the certificate is accepted.
  auto trusted = send({"GET", url, {}, ""});
  ::unsetenv("SSL_CERT_FILE");
  auto untrusted = send({"GET", url, {}, ""});
  ::pclose(server);

  // The checks wait until the server has been closed, because an ASSERT that fails earlier would
  // skip pclose().
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_EQ(trusted->body, "secure");
  ASSERT_FALSE(untrusted);
  EXPECT_THAT(untrusted.error().message(), StartsWith("Get \"" + url + "\": "));
  EXPECT_THAT(untrusted.error().message(), HasSubstr("certificate"));
}

TEST(DynamicLibrary, ReportsWhatCouldNotBeLoaded) {
  auto missing = platform::DynamicLibrary::open("libkelbo-no-such-library.so");
  ASSERT_FALSE(missing);
  // Only the prefix is fixed; the reason after it can differ between systems.
  EXPECT_THAT(missing.error().message(), StartsWith("loading libkelbo-no-such-library.so: "));

  auto libc = platform::DynamicLibrary::open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error().message();
  EXPECT_TRUE(libc->symbol("getpid"));
  auto absent = libc->symbol("kelbo_no_such_symbol");
  ASSERT_FALSE(absent);
  EXPECT_THAT(absent.error().message(),
              StartsWith("looking up kelbo_no_such_symbol in libc.so.6: "));
}

TEST(UrlHost, ReturnsTheHostAsWrittenWithoutPortOrBrackets) {
  // The host keeps its letter case here and an IPv6 address loses its brackets, unlike in
  // parseUrlOrigin() below. Text without a scheme, or with an empty host, has no host to return.
  const struct {
    const char* url;
    std::optional<std::string> host;
  } cases[] = {
      {"https://Forgejo.Example.com:3000/api", "Forgejo.Example.com"},
      {"http://[::1]:8080/x", "::1"},
      {"https://user:pw@git.example.org", "git.example.org"},
      {"custom+scheme://host.example/x", "host.example"},
      {"forgejo.example.com", std::nullopt},
      {"", std::nullopt},
      {"http://", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseUrlHost(c.url), c.host) << c.url;
}

TEST(UrlOrigin, FillsTheDefaultPortAndIgnoresLetterCase) {
  // Two URLs share an origin when all three parts agree, so spelling must not matter: the first
  // two rows differ in case and in the explicit 443 but give the same value.
  const struct {
    const char* url;
    std::optional<UrlOrigin> origin;
  } cases[] = {
      {"https://Forgejo.Example.com/api", UrlOrigin{"https", "forgejo.example.com", "443"}},
      {"HTTPS://forgejo.example.com:443/x", UrlOrigin{"https", "forgejo.example.com", "443"}},
      {"http://forgejo.example.com/x", UrlOrigin{"http", "forgejo.example.com", "80"}},
      {"http://[::1]:8080/x", UrlOrigin{"http", "[::1]", "8080"}},
      {"https://user:pw@127.0.0.1:3000", UrlOrigin{"https", "127.0.0.1", "3000"}},
      {"forgejo.example.com", std::nullopt},
      {"http://", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto origin = parseUrlOrigin(c.url);
    // Both sides must agree on having a value first; otherwise c.origin could be read below while
    // empty.
    ASSERT_EQ(origin.has_value(), c.origin.has_value()) << c.url;
    if (origin) {
      EXPECT_EQ(origin->scheme, c.origin->scheme) << c.url;
      EXPECT_EQ(origin->host, c.origin->host) << c.url;
      EXPECT_EQ(origin->port, c.origin->port) << c.url;
    }
  }
}

}  // namespace
}  // namespace kelbo::net

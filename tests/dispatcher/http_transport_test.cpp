/*
 * Drives the HTTP slot transport and the Forgejo commenter over real HTTP exchanges with a
 * scripted peer, so both the bytes sent and the error texts are checked. Several responders
 * capture local variables by reference: a test changes the status, body or headers between two
 * calls, and the next reply follows. The requests the peer recorded are then read back in order of
 * arrival. Failures come back as Status values whose exact message, or its beginning, is part of
 * the contract tested here.
 */
#include <gtest/gtest.h>

#include "dispatcher/forgejo_commenter.hpp"
#include "dispatcher/slot_transport.hpp"
#include "support/http_test_peer.hpp"

namespace kelbo::dispatcher {
namespace {

using kelbo::testing::reply;
using kelbo::testing::ScriptedPeer;
using kelbo::testing::ScriptedReply;
using kelbo::testing::SeenRequest;

// Joins the three parts so that one comparison covers method, target and version; the target is
// kept as sent, which makes doubled slashes visible.
std::string requestLine(const SeenRequest& request) {
  return request.method + " " + request.target + " " + request.version;
}

TEST(HttpSlotTransport, PostsToWakeupAndJudgesTheStatus) {
  // The responder reads this variable at each request, so assigning to it below changes the next
  // reply.
  int status = 202;
  ScriptedPeer server([&](const SeenRequest&) {
    return reply(status, status == 404 ? "404 page not found\n" : "ignored");
  });
  HttpSlotTransport transport(net::makeHttpClient(kSlotCallTimeout));
  const SlotConfig slot{"slot-1", server.url()};

  // 202 counts as success, and the reply body plays no part in it.
  EXPECT_TRUE(transport.postToSlot(slot, R"({"event":"stop"})").ok());
  status = 404;
  const Status refused = transport.postToSlot(slot, "{}");
  ASSERT_FALSE(refused.ok());
  // The peer's body ends in a newline, which the message drops: "404 page not found\n" is reported
  // without its line end.
  EXPECT_EQ(refused.error().message(), "slot returned HTTP 404: 404 page not found");
  // A base URL ending in a slash is not normalised. The path is appended as it is, which gives
  // //wakeup in the third recorded request.
  const Status slashed = transport.postToSlot({"slot-1", server.url() + "/"}, "{}");
  ASSERT_FALSE(slashed.ok());
  EXPECT_EQ(slashed.error().message(), "slot returned HTTP 404: 404 page not found");

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(requestLine(seen[0]), "POST /wakeup HTTP/1.1");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"event":"stop"})");
  EXPECT_EQ(requestLine(seen[2]), "POST //wakeup HTTP/1.1");
}

// The check is lenient about the body and strict about the status: a 200 reply fails here just
// when it names a different slot.
TEST(HttpSlotTransport, IdentityCheckPassesUnlessAnotherNameOrStatus) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: passes
  };
  // Empty, non-JSON, slotless, empty-name and numeric-name bodies all pass, because none of them
  // states another name. A 204 fails although it is a 2xx status.
  const std::vector<Case> cases = {
      {200, "", ""},
      {200, "plain text", ""},
      {200, "{}", ""},
      {200, R"({"slot":""})", ""},
      {200, R"({"slot":7})", ""},
      {200, R"({"slot":"slot-1","status":"ok"})", ""},
      {200, R"({"slot":"slot-2","status":"ok"})",
       R"(identity mismatch: expected "slot-1", got "slot-2")"},
      {204, "", "healthz returned 204"},
      {500, "boom", "healthz returned 500"},
  };
  // Declared outside the loop because the responder captures it: the loop index also selects the
  // reply the peer gives.
  std::size_t current = 0;
  ScriptedPeer server(
      [&](const SeenRequest&) { return reply(cases[current].status, cases[current].body); });
  HttpSlotTransport transport(net::makeHttpClient(kSlotCallTimeout));
  for (current = 0; current < cases.size(); ++current) {
    const Status verified = transport.verifySlotIdentity({"slot-1", server.url()});
    // A passing check is mapped to the empty string, so one comparison handles both passing and
    // failing rows.
    EXPECT_EQ(verified.ok() ? "" : verified.error().message(), cases[current].error)
        << cases[current].body;
  }
  EXPECT_EQ(requestLine(server.seen()[0]), "GET /healthz HTTP/1.1");
}

TEST(HttpSlotTransport, IdentityCarriesTheListenersInstance) {
  // Raw header lines added to the reply, each needing its own CRLF. While this is empty the peer
  // sends no instance header.
  std::string headers;
  ScriptedPeer server([&](const SeenRequest&) {
    return reply(200, R"({"slot":"slot-1","status":"ok"})", headers);
  });
  HttpSlotTransport transport(net::makeHttpClient(kSlotCallTimeout));
  const SlotConfig slot{"slot-1", server.url()};
  // A listener without the instance header is still identified; the instance is then an empty
  // string and not an error.
  EXPECT_EQ(transport.identifySlot(slot).value(), "");
  headers = "x-kelbo-instance: 5f3a\r\n";
  EXPECT_EQ(transport.identifySlot(slot).value(), "5f3a");
  EXPECT_TRUE(transport.verifySlotIdentity(slot).ok());
}

TEST(HttpSlotTransport, UnreachableOrSlowListenerFails) {
  ScriptedPeer slow([](const SeenRequest&) {
    // The reply is held for 3 s while the client gives up after 300 ms, so both calls below must
    // end in a time-out.
    ScriptedReply late = reply(200, "");
    late.delay = std::chrono::seconds(3);
    return late;
  });
  HttpSlotTransport transport(net::makeHttpClient(std::chrono::milliseconds(300)));
  const Status identity = transport.verifySlotIdentity({"slot-1", slow.url()});
  ASSERT_FALSE(identity.ok());
  // rfind with position 0 matches at the start or not at all, so this is a prefix test. The cause
  // after the prefix comes from the HTTP client and is left open.
  EXPECT_EQ(identity.error().message().rfind(
                "healthz unreachable: Get \"" + slow.url() + "/healthz\": ", 0),
            0u)
      << identity.error().message();
  const Status posted = transport.postToSlot({"slot-1", slow.url()}, "{}");
  ASSERT_FALSE(posted.ok());
  EXPECT_EQ(posted.error().message().rfind("Post \"" + slow.url() + "/wakeup\": ", 0), 0u)
      << posted.error().message();
}

TEST(HTTPCommenter, PostsTheCommentWithTheToken) {
  int status = 201;
  std::string body = "{\"id\":1}";
  ScriptedPeer server([&](const SeenRequest&) { return reply(status, body); });
  HTTPCommenter commenter(server.url(), "s3cret", net::makeHttpClient(kCommentTimeout));

  // The text mixes Markdown, a non-ASCII dash and the characters <, > and & to exercise the JSON
  // encoding checked at the end.
  EXPECT_TRUE(commenter.PostComment("o/r", 7, "Picked up by **s** — <b> & c").ok());
  status = 404;
  body = "{\"message\":\"not found\"}\n";
  const Status missing = commenter.PostComment("o/r", 8, "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Forgejo returned HTTP 404: {\"message\":\"not found\"}");
  // With an empty body the message keeps its fixed prefix and ends right after the colon and
  // space.
  status = 500;
  body = "";
  const Status broken = commenter.PostComment("o/r", 9, "x");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "Forgejo returned HTTP 500: ");

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(requestLine(seen[0]), "POST /api/v1/repos/o/r/issues/7/comments HTTP/1.1");
  EXPECT_EQ(seen[0].header("Authorization"), "token s3cret");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, "{\"body\":\"Picked up by **s** — \\u003cb\\u003e \\u0026 c\"}");
}

TEST(HTTPCommenter, KeepsTheBaseUrlAsGivenAndTheTokenOutOfErrors) {
  ScriptedPeer server([](const SeenRequest&) { return reply(201, ""); });
  HTTPCommenter slashed(server.url() + "/", "tok", net::makeHttpClient(kCommentTimeout));
  EXPECT_TRUE(slashed.PostComment("o/r", 1, "x").ok());
  EXPECT_EQ(requestLine(server.seen()[0]), "POST //api/v1/repos/o/r/issues/1/comments HTTP/1.1");

  // A connection to port 1 on loopback is expected to be refused, which yields an error from the
  // connection itself and not from an HTTP status. That text must not contain the token either.
  HTTPCommenter refused("http://127.0.0.1:1", "tok-secret-value",
                        net::makeHttpClient(kCommentTimeout));
  const Status failed = refused.PostComment("o/r", 1, "x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message().find("tok-secret-value"), std::string::npos);
}

}  // namespace
}  // namespace kelbo::dispatcher

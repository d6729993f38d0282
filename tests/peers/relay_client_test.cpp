/*
 * Tests RelayClient at two levels. Most tests pass it a fake HTTP client that stores requests and
 * returns a fixed answer, which lets them check the exact JSON, headers and error text. The last
 * two use the default client over real HTTP against a scripted local peer, to show that
 * registration, withdrawal and connection failures work end to end. The relay token comes from the
 * process environment, which all tests in the binary share, so the tests that count headers rely
 * on it being unset.
 */
#include "peers/relay_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "support/http_test_peer.hpp"

namespace kelbo::peers {
namespace {

using net::HttpClient;
using net::HttpRequest;
using net::HttpResponse;

// Records what it is asked to send and answers with a fixed reply or failure.
class FakeClient : public HttpClient {
 public:
  explicit FakeClient(Result<HttpResponse> answer) : answer_(std::move(answer)) {}

  Result<HttpResponse> send(const HttpRequest& request) override {
    // The copy outlives the call, and its position in the list shows the order in which requests
    // were made.
    sent.push_back(request);
    return answer_;
  }

  std::vector<HttpRequest> sent;

 private:
  Result<HttpResponse> answer_;
};

HttpResponse replyWith(int status, std::string body = "") {
  return HttpResponse{status, std::move(body)};
}

// One registration and the JSON it must produce. The repo and url are the same in each row, so
// just the two optional fields vary.
struct BodyCase {
  std::string name;
  std::int64_t issue;
  std::string branch;
  std::string body;
};

// Test listings show the case's name, not a dump of its bytes.
void PrintTo(const BodyCase& test_case, std::ostream* out) { *out << test_case.name; }

class RelayCallBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(RelayCallBodyTest, SendsTheRegistrationAsJsonWithOnlyTheContentType) {
  FakeClient client(replyWith(200));
  const BodyCase& c = GetParam();
  ASSERT_TRUE(RelayClient(client).relayCall(
      "POST", "https://relay.test/register",
      {"olvenbrook/kelbo", c.issue, c.branch, "http://192.168.1.20:19999/wakeup"}));
  // Stops here if nothing was sent, since the next line indexes the list.
  ASSERT_EQ(client.sent.size(), 1u);
  const HttpRequest& sent = client.sent[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://relay.test/register");
  // The exact count matters as much as the content: without a token, no Authorization header may
  // appear.
  ASSERT_EQ(sent.headers.size(), 1u);
  EXPECT_EQ(sent.headers[0].name, "Content-Type");
  EXPECT_EQ(sent.headers[0].value, "application/json");
  EXPECT_EQ(sent.body, c.body);
}

// An issue of 0 and an empty branch are left out of the JSON. The test for the issue is "not
// zero", not "positive", so -3 is still sent. With 0 and "" together, just repo and url remain.
// Because the body is compared as text, the key order repo, issue, branch, url is fixed too.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayCallBodyTest,
    ::testing::Values(
        BodyCase{
            "Issue", 144, "",
            R"({"repo":"olvenbrook/kelbo","issue":144,"url":"http://192.168.1.20:19999/wakeup"})"},
        BodyCase{"WildcardHasOnlyRepoAndUrl", 0, "",
                 R"({"repo":"olvenbrook/kelbo","url":"http://192.168.1.20:19999/wakeup"})"},
        BodyCase{
            "NegativeIssueIsSent", -3, "",
            R"({"repo":"olvenbrook/kelbo","issue":-3,"url":"http://192.168.1.20:19999/wakeup"})"},
        BodyCase{
            "Branch", 0, "feature/x",
            R"({"repo":"olvenbrook/kelbo","branch":"feature/x","url":"http://192.168.1.20:19999/wakeup"})"},
        BodyCase{
            "IssueAndBranchBothSent", 7, "main",
            R"({"repo":"olvenbrook/kelbo","issue":7,"branch":"main","url":"http://192.168.1.20:19999/wakeup"})"}),
    [](const auto& test_case) { return test_case.param.name; });

struct StatusCase {
  int status;
  std::string body;
  std::string error;  // empty for success
};

// Names the case in test listings by what it feeds in.
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.status; }

class RelayCallStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(RelayCallStatusTest, JudgesTheReplyByItsStatus) {
  FakeClient client(replyWith(GetParam().status, GetParam().body));
  const Status called =
      RelayClient(client).relayCall("DELETE", "http://r/register", {"o/r", 1, "", "http://u"});
  // Success is turned into the empty string that StatusCase uses for it, so one comparison covers
  // both outcomes.
  EXPECT_EQ(called.ok() ? "" : called.error().message(), GetParam().error);
}

// The boundary lies between 299 and 300. The body follows the prefix untrimmed: "  boom \r\n"
// keeps its leading blanks and line ending, and an empty body leaves the message ending in a colon
// and a space.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayCallStatusTest,
    ::testing::Values(StatusCase{200, "ignored", ""}, StatusCase{201, "", ""},
                      StatusCase{204, "", ""}, StatusCase{299, "", ""},
                      StatusCase{300, "", "relay returned HTTP 300: "},
                      StatusCase{404, "not found\n", "relay returned HTTP 404: not found\n"},
                      StatusCase{500, "  boom \r\n", "relay returned HTTP 500:   boom \r\n"}));

// A request that got no reply must not carry the "relay returned HTTP" prefix, because no relay
// answered it.
TEST(RelayCallTest, ReturnsTransportFailuresUnchanged) {
  FakeClient client(Error("Post \"http://127.0.0.1:9/register\": connection refused"));
  const Status called =
      RelayClient(client).relayCall("POST", "http://127.0.0.1:9/register", {"o/r", 0, "", "u"});
  ASSERT_FALSE(called);
  EXPECT_EQ(called.error().message(), "Post \"http://127.0.0.1:9/register\": connection refused");
}

// Makes one call with a token and one with an empty token through the same fake. A new RelayClient
// is built after each setenv, so the result does not depend on whether the token is read at
// construction or during the call.
TEST(RelayCallTest, SendsTheRelayTokenFromTheEnvironmentAndFailsOnAnEmptyOne) {
  FakeClient client(replyWith(201));
  ASSERT_EQ(::setenv("KELBO_RELAY_TOKEN", "tok", 1), 0);
  const Status with_token =
      RelayClient(client).relayCall("POST", "http://r/register", {"o/r", 0, "", "u"});
  ASSERT_EQ(::setenv("KELBO_RELAY_TOKEN", "", 1), 0);
  const Status with_empty_token =
      RelayClient(client).relayCall("POST", "http://r/register", {"o/r", 0, "", "u"});
  ::unsetenv("KELBO_RELAY_TOKEN");
  // The results are checked after the variable is removed, because a failing ASSERT leaves the
  // test at once and the token would then leak into later tests that expect a single header.
  ASSERT_TRUE(with_token);
  // Two calls but one request: an empty token must fail before anything is sent, rather than going
  // out without authorization.
  ASSERT_EQ(client.sent.size(), 1u);
  ASSERT_EQ(client.sent[0].headers.size(), 2u);
  // With a token set, Authorization takes index 0, where the tests without a token find
  // Content-Type.
  EXPECT_EQ(client.sent[0].headers[0].name, "Authorization");
  EXPECT_EQ(client.sent[0].headers[0].value, "Bearer tok");
  ASSERT_FALSE(with_empty_token);
  EXPECT_EQ(with_empty_token.error().message(),
            "the relay token (KELBO_RELAY_TOKEN or KELBO_RELAY_TOKEN_FILE) is empty");
}

TEST(RelayRegistrationTest, AppendsRegisterToTheBaseAsWrittenWithTheMatchingMethod) {
  FakeClient client(replyWith(200));
  const wire::agentRegistration registration{"o/r", 5, "", "http://10.0.0.2:19999/wakeup"};
  ASSERT_TRUE(RelayClient(client).relayRegister("https://relay.test", registration));
  ASSERT_TRUE(RelayClient(client).relayDeregister("https://relay.test/", registration));
  ASSERT_EQ(client.sent.size(), 2u);
  EXPECT_EQ(client.sent[0].method, "POST");
  EXPECT_EQ(client.sent[0].url, "https://relay.test/register");
  EXPECT_EQ(client.sent[1].method, "DELETE");
  EXPECT_EQ(client.sent[1].url, "https://relay.test//register");
  EXPECT_EQ(client.sent[1].body, client.sent[0].body);
}

// The real client against a relay stand-in on 127.0.0.1.
TEST(RelayRegistrationOverHttpTest, DeliversTheRequestAndReportsTheRelaysRefusal) {
  // The method picks the answer, so registering succeeds with 201 and withdrawing is refused with
  // 404 in the same test.
  testing::ScriptedPeer relay([](const testing::SeenRequest& request) {
    return request.method == "DELETE" ? testing::reply(404, "not found\n")
                                      : testing::reply(201, "");
  });
  const wire::agentRegistration registration{"olvenbrook/kelbo", 0, "",
                                             "http://10.0.0.2:18081/wakeup"};
  // The base ends in a slash on purpose, which is why the peer sees the target "//register" below.
  const std::string base = relay.url("/");

  const RelayClient relay_client;  // the process-wide default client
  EXPECT_TRUE(relay_client.relayRegister(base, registration));
  const Status withdrawn = relay_client.relayDeregister(base, registration);
  ASSERT_FALSE(withdrawn);
  EXPECT_EQ(withdrawn.error().message(), "relay returned HTTP 404: not found\n");

  // Read after both calls have returned, so the list holds both requests in the order they were
  // made.
  const auto seen = relay.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& request : seen) {
    EXPECT_EQ(request.target, "//register");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.body, R"({"repo":"olvenbrook/kelbo","url":"http://10.0.0.2:18081/wakeup"})");
  }
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[1].method, "DELETE");
}

TEST(RelayRegistrationOverHttpTest, AnUnreachableRelayGivesTheTransportError) {
  std::string closed_base;
  {
    // The peer lives just for this inner block. Its address is saved, and the peer is destroyed
    // before the call, which leaves a well-formed URL with no peer behind it.
    testing::ScriptedPeer gone([](const testing::SeenRequest&) { return testing::reply(200, ""); });
    closed_base = gone.url("");
  }
  const Status registered = RelayClient().relayRegister(closed_base, {"o/r", 1, "", "http://u"});
  ASSERT_FALSE(registered);
  // Calling rfind with position 0 is a prefix test. The method and URL are fixed, while the reason
  // after them is left open because it depends on the system; it is printed if the check fails.
  EXPECT_EQ(registered.error().message().rfind("Post \"" + closed_base + "/register\": ", 0), 0u)
      << registered.error().message();
}

}  // namespace
}  // namespace kelbo::peers

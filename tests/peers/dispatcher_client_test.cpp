/*
 * Tests DispatcherClient without a network: a fake HTTP client stores each request and returns a
 * canned response or error. A test builds the fake, hands it to a DispatcherClient, makes a call,
 * then checks what was sent and how the reply was turned into a Status or Result. The two calls
 * report differently: notifyDispatcherDone leaves the reply body and transport error as they are,
 * whereas broadcast trims the body and puts its own words in front of errors.
 */
#include "peers/dispatcher_client.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelbo::peers {
namespace {

// Records the request and answers with a fixed reply or transport error.
class FakeClient : public net::HttpClient {
 public:
  explicit FakeClient(Result<net::HttpResponse> reply) : reply_(std::move(reply)) {}

  Result<net::HttpResponse> send(const net::HttpRequest& request) override {
    // The request is copied, so a test can still inspect it after the call that made it has
    // returned.
    sent.push_back(request);
    return reply_;
  }

  std::vector<net::HttpRequest> sent;

 private:
  Result<net::HttpResponse> reply_;
};

TEST(NotifyDispatcherDoneTest, PostsTheSlotFreeRequestToTheJoinedUrl) {
  FakeClient client(net::HttpResponse{200, "ignored"});
  ASSERT_TRUE(
      DispatcherClient("http://127.0.0.1:18081/", client).notifyDispatcherDone("kelbo-slot-2"));
  ASSERT_EQ(client.sent.size(), 1U);
  const net::HttpRequest& request = client.sent[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://127.0.0.1:18081//slot/free");
  ASSERT_EQ(request.headers.size(), 1U);
  EXPECT_EQ(request.headers[0].name, "Content-Type");
  EXPECT_EQ(request.headers[0].value, "application/json");
  EXPECT_EQ(request.body, "{\"slot\":\"kelbo-slot-2\"}");
}

// The statuses 200, 204 and 299 succeed and 300 already fails. The body goes into the error byte
// for byte, blanks and newline included, so an empty body leaves "HTTP 500: " with its trailing
// space.
TEST(NotifyDispatcherDoneTest, JudgesByStatus) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {200, "", std::nullopt},
      {204, "", std::nullopt},
      {299, "x", std::nullopt},
      {300, "moved", "HTTP 300: moved"},
      {404, "unknown slot\n", "HTTP 404: unknown slot\n"},
      {400, " slot is required \n", "HTTP 400:  slot is required \n"},
      {500, "", "HTTP 500: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    FakeClient client(net::HttpResponse{c.status, c.body});
    const Status status = DispatcherClient("http://d", client).notifyDispatcherDone("s");
    // An absent error means the call must succeed. The ASSERT stops the test before error() is
    // read from a successful status.
    if (c.error) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), *c.error);
    } else {
      EXPECT_TRUE(status);
    }
  }
}

TEST(NotifyDispatcherDoneTest, TransportErrorComesBackUnchanged) {
  const std::string cause = "Post \"http://d/slot/free\": connection refused";
  FakeClient client(Error{cause});
  const Status status = DispatcherClient("http://d", client).notifyDispatcherDone("s");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), cause);
}

TEST(DispatcherBroadcastTest, ReturnsTheTrimmedReplyOrNamesTheDispatcher) {
  struct Case {
    Result<net::HttpResponse> reply;
    std::string outcome;  // the trimmed body, or the error text
  };
  const std::vector<Case> cases = {
      {net::HttpResponse{200, " {\"failed\":0,\"sent\":2}\n"}, "{\"failed\":0,\"sent\":2}"},
      {net::HttpResponse{400, "\u00a0message is required\n"},
       "dispatcher returned HTTP 400: message is required"},
      {Error("Post \"http://d/broadcast\": connection refused"),
       "posting to dispatcher: Post \"http://d/broadcast\": connection refused"},
  };
  for (const Case& c : cases) {
    FakeClient client(c.reply);
    const Result<std::string> sent = DispatcherClient("http://d", client).broadcast("ping", "hi");
    EXPECT_EQ(sent ? *sent : sent.error().message(), c.outcome);
    ASSERT_EQ(client.sent.size(), 1U);
    EXPECT_EQ(client.sent[0].url, "http://d/broadcast");
    EXPECT_EQ(client.sent[0].body, R"({"event":"ping","message":"hi"})");
  }
}

TEST(DispatcherClientTest, SendsTheExtraHeadersWithEveryRequest) {
  FakeClient client(net::HttpResponse{200, ""});
  // One client makes both calls, so the header must survive the first one. It is expected at index
  // 1, after the header the client sets itself.
  const DispatcherClient dispatcher("http://d", client, {{"X-Extra", "1"}});
  ASSERT_TRUE(dispatcher.notifyDispatcherDone("s"));
  ASSERT_TRUE(dispatcher.broadcast("e", "m"));
  for (const net::HttpRequest& request : client.sent) {
    ASSERT_EQ(request.headers.size(), 2U);
    EXPECT_EQ(request.headers[1].name, "X-Extra");
  }
}

}  // namespace
}  // namespace kelbo::peers

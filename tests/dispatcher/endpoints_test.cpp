/*
 * Calls the HTTP handlers directly with hand-built requests, without a network, and checks the
 * answers together with their effects on the fakes. A request passes from a handler into the real
 * dispatcher, which talks to the fake transport and commenter and writes to the log recorder. The
 * tests of one fixture class share no state, since each gets a new Harness. Drains are only
 * counted here, as the Harness keeps started tasks until they are run by hand. The last test
 * checks the route table itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "dispatcher/event_intake.hpp"
#include "dispatcher/listings.hpp"
#include "dispatcher/operator_endpoints.hpp"
#include "dispatcher/router.hpp"
#include "fakes.hpp"

namespace kelbo::dispatcher {
namespace {

using testing::Harness;
using testing::PostedComment;

net::ServerRequest request(std::string method, std::string body = "") {
  net::ServerRequest built;
  built.method = std::move(method);
  built.body = std::move(body);
  return built;
}

// The name must match exactly, letter case included. A missing header gives an empty string, so it
// looks the same as an empty one.
std::string header(const net::ServerResponse& response, const std::string& name) {
  for (const auto& entry : response.headers) {
    if (entry.name == name) return entry.value;
  }
  return "";
}

// Error answers have a common shape: the text plus one line break, sent as plain text with content
// sniffing turned off.
void expectPlainError(const net::ServerResponse& response, int status, const std::string& text) {
  EXPECT_EQ(response.status, status);
  EXPECT_EQ(response.body, text + "\n");
  EXPECT_EQ(header(response, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(header(response, "X-Content-Type-Options"), "nosniff");
}

class Endpoints : public ::testing::Test {
 protected:
  // The listings contain formatted times, so the process time zone is pinned to UTC; tzset makes
  // the C library read the new value.
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  net::ServerResponse wakeup(const std::string& body) {
    return HandleWakeup(dispatcher, request("POST", body));
  }

  // Declared before the reference below, which is bound to the dispatcher this member builds.
  // slot-2 is configured first, yet the tests expect slot-1 to be picked first, so configuration
  // order does not decide.
  Harness harness{{{"slot-2", "http://b"}, {"slot-1", "http://a"}}};
  Dispatcher& dispatcher = *harness.dispatcher;
};

TEST_F(Endpoints, WakeupRefusesOtherMethodsAndBadBodies) {
  expectPlainError(HandleWakeup(dispatcher, request("GET")), 405, "method not allowed");
  // Methods are compared with letter case, so "post" is not POST.
  expectPlainError(HandleWakeup(dispatcher, request("post", "{}")), 405, "method not allowed");
  expectPlainError(wakeup("not json"), 400, "invalid JSON");
  // An issue number in quotes or with a fraction fails the decoding of the whole body, and nothing
  // is logged for it.
  expectPlainError(wakeup(R"({"event":"issue_comment","issue":"144"})"), 400, "invalid JSON");
  expectPlainError(wakeup(R"({"event":"issue_comment","repo":"o/r","issue":1.5})"), 400,
                   "invalid JSON");
  EXPECT_TRUE(harness.log.lines().empty());
}

// Each of these events is answered with 200 and an empty body. Four bodies give three log lines,
// because a comment without a command is passed over silently. The event type is compared with
// letter case, so "Issue_Comment" is an unknown type even though its text holds a command.
TEST_F(Endpoints, WakeupLogsEventsItDoesNotActOn) {
  const std::vector<std::string> bodies = {
      R"({"event":"action_run","repo":"o/r","branch":"main","status":"success"})",
      R"({"event":"Issue_Comment","repo":"o/r","comment":"/claude go"})",
      R"({"event":"","repo":"o/r"})",
      R"({"event":"issue_comment","repo":"o/r","issue":3,"comment":"LGTM"})",
  };
  for (const std::string& body : bodies) {
    const net::ServerResponse response = wakeup(body);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
  }
  EXPECT_EQ(harness.log.lines(),
            (std::vector<std::string>{
                "dispatcher: action_run event repo=o/r branch=main status=success (no action)",
                R"(dispatcher: ignoring event type "Issue_Comment")",
                R"(dispatcher: ignoring event type "")"}));
  EXPECT_TRUE(harness.transport->calls().empty());
  EXPECT_TRUE(harness.commenter->comments().empty());
}

// The key "ISSUE" still fills the issue number and the unknown key "extra" is ignored. A bare
// command has an empty intent, and the same default text replaces it both in the posted comment
// and in the message to the slot.
TEST_F(Endpoints, WakeupDispatchesACommandWithTheDefaultIntent) {
  const auto response = wakeup(
      R"({"event":"issue_comment","repo":"o/r","ISSUE":144,"title":"T","user":"u","comment":"/claude","extra":1})");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(harness.commenter->comments(),
            (std::vector<PostedComment>{
                {"o/r", 144,
                 "Picked up by **slot-1** — I'll get started on: (no specific instructions)"}}));
  EXPECT_EQ(
      harness.transport->messagesTo("slot-1"),
      std::vector<std::string>{
          R"j({"dispatcher_url":"http://10.0.0.5:18081","event":"dispatch","intent":"(no specific instructions)","issue":144,"repo":"o/r","title":"T","user":"u"})j"});
}

// The acknowledgement is posted even though no slot is working on the issue; the log alone tells
// that nothing was stopped.
TEST_F(Endpoints, StopCommandAlwaysAcknowledges) {
  wakeup(R"({"event":"issue_comment","repo":"o/r","issue":7,"comment":"/claude stop"})");
  EXPECT_EQ(harness.commenter->comments(),
            (std::vector<PostedComment>{{"o/r", 7, "Stopping work on this issue."}}));
  EXPECT_EQ(harness.log.lines(),
            std::vector<std::string>{"dispatcher: no busy slot found for stop: repo=o/r issue=7"});
  // From here on posting fails. The failure is logged last, after the search for a busy slot.
  harness.commenter->failWith("gone");
  wakeup(R"({"event":"issue_comment","repo":"o/r","issue":7,"comment":"/claude cancel"})");
  EXPECT_EQ(harness.log.lines().back(), "dispatcher: post stop-ack comment failed: gone");
}

TEST_F(Endpoints, ClosedPullRequestStopsItsSlotWithoutComment) {
  // Puts slot-1 to work on number 12, so that closing the pull request with that number has a slot
  // to free.
  wakeup(R"({"event":"issue_comment","repo":"o/r","issue":12,"comment":"/claude review"})");
  harness.log.clear();
  wakeup(R"({"event":"pull_request_closed","repo":"o/r","issue":12,"status":"merged"})");
  wakeup(R"({"event":"pull_request_closed","repo":"o/r","issue":13,"status":"closed"})");
  EXPECT_EQ(
      harness.log.lines(),
      (std::vector<std::string>{"dispatcher: PR#12 merged in repo=o/r — stopping any assigned slot",
                                "dispatcher: slot slot-1 marked free after stop",
                                "dispatcher: PR#13 closed in repo=o/r — stopping any assigned slot",
                                "dispatcher: no busy slot found for stop: repo=o/r issue=13"}));
  // The one comment is the pick-up notice from the first event; closing adds none.
  EXPECT_EQ(harness.commenter->comments().size(), 1u);
}

// A repository must be exactly an owner and a name. Path steps such as ".." and a third part are
// both refused, for comments and for closed pull requests alike, and the sender still gets 200.
TEST_F(Endpoints, RepositoryThatIsNoPlainNameIsIgnored) {
  EXPECT_EQ(
      wakeup(R"({"event":"issue_comment","repo":"o/../../admin","issue":1,"comment":"/claude x"})")
          .status,
      200);
  EXPECT_EQ(wakeup(R"({"event":"pull_request_closed","repo":"o/r/x","issue":1})").status, 200);
  EXPECT_EQ(
      harness.log.lines(),
      (std::vector<std::string>{R"(dispatcher: ignoring event with invalid repo "o/../../admin")",
                                R"(dispatcher: ignoring event with invalid repo "o/r/x")"}));
  EXPECT_TRUE(harness.transport->calls().empty());
  EXPECT_TRUE(harness.commenter->comments().empty());
}

// The whole repository name must match, so neither "o/r2" nor "o/rr" passes for "o/r". A missing
// issue number is read as 0 and ignored like an explicit 0 or a negative one. Each of the six
// bodies leaves one log line and reaches neither a slot nor the commenter.
TEST_F(Endpoints, EventsForOtherRepositoriesOrInvalidIssuesAreIgnored) {
  const std::vector<std::string> ignored = {
      R"({"event":"issue_comment","repo":"someone-else/private-repo","issue":1,"comment":"/claude x"})",
      R"({"event":"issue_comment","repo":"o/r2","issue":1,"comment":"/claude stop"})",
      R"({"event":"pull_request_closed","repo":"o/rr","issue":1,"status":"merged"})",
      R"({"event":"issue_comment","repo":"o/r","issue":0,"comment":"/claude x"})",
      R"({"event":"issue_comment","repo":"o/r","comment":"/claude stop"})",
      R"({"event":"pull_request_closed","repo":"o/r","issue":-7,"status":"closed"})",
  };
  for (const std::string& body : ignored) {
    const net::ServerResponse response = wakeup(body);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
  }
  EXPECT_EQ(
      harness.log.lines(),
      (std::vector<std::string>{
          R"(dispatcher: ignoring event for repo "someone-else/private-repo" (serving "o/r"))",
          R"(dispatcher: ignoring event for repo "o/r2" (serving "o/r"))",
          R"(dispatcher: ignoring event for repo "o/rr" (serving "o/r"))",
          "dispatcher: ignoring event with invalid issue number 0",
          "dispatcher: ignoring event with invalid issue number 0",
          "dispatcher: ignoring event with invalid issue number -7"}));
  EXPECT_TRUE(harness.transport->calls().empty());
  EXPECT_TRUE(harness.commenter->comments().empty());

  // Owner and name match without regard to letter case, and the event keeps its spelling.
  harness.log.clear();
  wakeup(R"({"event":"issue_comment","repo":"O/R","issue":1,"comment":"/claude go"})");
  EXPECT_EQ(harness.commenter->comments(),
            (std::vector<PostedComment>{
                {"O/R", 1, "Picked up by **slot-1** — I'll get started on: go"}}));
}

// A missing name, an empty name and a body that is not JSON all get the same 400, while a
// well-formed but unknown name gets 404.
TEST_F(Endpoints, SlotFree) {
  expectPlainError(HandleSlotFree(dispatcher, request("GET")), 405, "method not allowed");
  expectPlainError(HandleSlotFree(dispatcher, request("POST", "{}")), 400, "slot is required");
  expectPlainError(HandleSlotFree(dispatcher, request("POST", R"({"slot":""})")), 400,
                   "slot is required");
  expectPlainError(HandleSlotFree(dispatcher, request("POST", "nonsense")), 400,
                   "slot is required");
  expectPlainError(HandleSlotFree(dispatcher, request("POST", R"({"slot":"slot-9"})")), 404,
                   "unknown slot");
  // None of the refused requests has started a drain.
  EXPECT_EQ(harness.manualTasks().pending(), 0u);

  // Goes straight to the dispatcher, past the command parsing, and occupies slot-1.
  dispatcher.dispatchIssue(testing::commentEvent(4, ""), "x");
  harness.log.clear();
  // Text after the first JSON value is ignored here, unlike in a broadcast, where "{} {}" is
  // refused.
  const auto response =
      HandleSlotFree(dispatcher, request("POST", R"({"slot":"slot-1"} trailing)"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(harness.log.lines(), std::vector<std::string>{"dispatcher: slot slot-1 marked free"});
  // Freeing a slot starts a task to drain the queue, which stays pending because the manual
  // starter does not run it.
  EXPECT_EQ(harness.manualTasks().pending(), 1u);
  const slotState freed = dispatcher.listSlots().slots[0];
  EXPECT_EQ(freed.Status, "free");
  EXPECT_FALSE(freed.AssignedAt.has_value());
  // Already free: still 200, and still a drain.
  EXPECT_EQ(HandleSlotFree(dispatcher, request("POST", R"({"slot":"slot-1"})")).status, 200);
  EXPECT_EQ(harness.manualTasks().pending(), 2u);
}

// Compares whole bodies, so key order, escaping, omitted fields and the final line break are all
// part of what clients see. An empty queue is an empty list.
TEST_F(Endpoints, ListingsAreExactJson) {
  expectPlainError(HandleSlots(dispatcher, request("POST")), 405, "method not allowed");
  expectPlainError(HandleQueue(dispatcher, request("HEAD")), 405, "method not allowed");
  auto empty = HandleQueue(dispatcher, request("GET"));
  EXPECT_EQ(empty.body, "[]\n");
  EXPECT_EQ(header(empty, "Content-Type"), "application/json");

  // With slot-2 failing its identity check and slot-1 taken by issue 144, the next two dispatches
  // have no slot left and are queued.
  harness.transport->setIdentity("slot-2", Error("down"));
  dispatcher.dispatchIssue(testing::commentEvent(144, ""), "fix <it> & more");
  dispatcher.dispatchIssue(testing::commentEvent(145, ""), "later <b> & c");
  // Sets only the event type and repository, to show that unset fields are left out of the queue
  // listing.
  wire::wakeupEvent sparse;
  sparse.Event = "issue_comment";
  sparse.Repo = "o/r";
  dispatcher.dispatchIssue(sparse, "sparse");

  const auto slots = HandleSlots(dispatcher, request("GET"));
  EXPECT_EQ(header(slots, "Content-Type"), "application/json");
  // assigned_at of slot-1 is the first reading of the stepping clock, so one more reading before
  // the assignment would change this text to 01:02:04.5. The free slot leaves out its issue and
  // repository but still carries a zero time.
  EXPECT_EQ(
      slots.body,
      R"({"queue_length":2,"slots":{"slot-1":{"Config":{"Name":"slot-1","URL":"http://a"},"status":"busy","assigned_issue":144,"assigned_repo":"o/r","assigned_at":"2026-12-17T01:02:03.5Z"},"slot-2":{"Config":{"Name":"slot-2","URL":"http://b"},"status":"free","assigned_at":"0001-01-01T00:00:00Z"}}})"
      "\n");
  EXPECT_EQ(
      HandleQueue(dispatcher, request("GET")).body,
      R"([{"evt":{"event":"issue_comment","repo":"o/r","issue":145,"title":"Issue 145","user":"ana"},"intent":"later \u003cb\u003e \u0026 c"},{"evt":{"event":"issue_comment","repo":"o/r"},"intent":"sparse"}])"
      "\n");
}

// Only a single JSON object is accepted: a list, null, an empty body and two objects in a row are
// all refused before any slot is called.
TEST_F(Endpoints, Broadcast) {
  expectPlainError(HandleBroadcast(dispatcher, request("GET")), 405, "method not allowed");
  for (const std::string body : {"[1]", "null", "nope", "", "{} {}"}) {
    expectPlainError(HandleBroadcast(dispatcher, request("POST", body)), 400, "invalid JSON");
  }
  EXPECT_TRUE(harness.transport->calls().empty());

  // The fake records a message before it returns the failure, so slot-2 shows the same message
  // although it counts as failed.
  harness.transport->setPost("slot-2", Error("slot returned HTTP 503: busy"));
  const auto response =
      HandleBroadcast(dispatcher, request("POST", R"({"z":1,"message":"hi","a":{"y":2,"b":3}})"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "{\"failed\":1,\"sent\":1}\n");
  // Keys are sorted at every depth, so {"y":2,"b":3} becomes {"b":3,"y":2}, and
  // "event":"broadcast" is added because the sender gave no event.
  const std::string expected = R"({"a":{"b":3,"y":2},"event":"broadcast","message":"hi","z":1})";
  EXPECT_EQ(harness.transport->messagesTo("slot-1"), std::vector<std::string>{expected});
  EXPECT_EQ(harness.transport->messagesTo("slot-2"), std::vector<std::string>{expected});
  EXPECT_EQ(harness.log.lines(),
            (std::vector<std::string>{
                "dispatcher: broadcast to slot slot-2 failed: slot returned HTTP 503: busy",
                "dispatcher: broadcast sent=1 failed=1"}));
  // An event key that is present is kept, even when its value is null.
  HandleBroadcast(dispatcher, request("POST", R"({"event":null})"));
  EXPECT_EQ(harness.transport->messagesTo("slot-1").back(), R"({"event":null})");
}

// One slot failure and failing comments make the first command leave four entries: command,
// delivery_failed for slot-1, assigned to slot-2 and comment_failed. The stop leaves command,
// stopped and comment_failed; the bad repository leaves refused and the release leaves freed. That
// makes nine, and the listing gives them in reverse.
TEST_F(Endpoints, HistoryRecordsEachDecisionNewestFirst) {
  harness.transport->setIdentity("slot-1", Error("healthz returned 204"));
  harness.commenter->failWith("Forgejo returned HTTP 500: ");
  EXPECT_EQ(
      wakeup(
          R"({"event":"issue_comment","repo":"o/r","issue":7,"user":"ana","comment":"/claude go"})")
          .status,
      200);
  EXPECT_EQ(
      wakeup(
          R"({"event":"issue_comment","repo":"o/r","issue":7,"user":"ana","comment":"/claude stop"})")
          .status,
      200);
  EXPECT_EQ(
      wakeup(R"({"event":"issue_comment","repo":"../x","issue":8,"comment":"/claude go"})").status,
      200);
  // slot-1 was never assigned, but releasing it succeeds and is recorded all the same.
  ASSERT_TRUE(dispatcher.releaseSlot("slot-1"));

  auto history = [&](std::string query) {
    net::ServerRequest get = request("GET");
    get.query = std::move(query);
    return HandleHistory(dispatcher, get);
  };
  const net::ServerResponse all = history("limit=1000");
  EXPECT_EQ(all.status, 200);
  EXPECT_EQ(header(all, "Content-Type"), "application/json");
  std::vector<std::string> kinds;
  // The search text is 8 characters long, so the value starts at at + 8 and runs to the next
  // quote. For "kind":"freed" found at 0, the closing quote is at 13 and the length is 13 - 0 - 8
  // = 5.
  for (std::size_t at = all.body.find(R"("kind":")"); at != std::string::npos;
       at = all.body.find(R"("kind":")", at + 1)) {
    kinds.push_back(all.body.substr(at + 8, all.body.find('"', at + 8) - at - 8));
  }
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"freed", "refused", "comment_failed", "stopped", "command",
                                      "comment_failed", "assigned", "delivery_failed", "command"}));
  // The search starts at the kind, so the entry's earlier fields are not compared here. The
  // closing brace right after the intent shows that an assignment carries no detail.
  EXPECT_NE(
      all.body.find(
          R"("kind":"assigned","repo":"o/r","issue":7,"user":"ana","slot":"slot-2","intent":"go"})"),
      std::string::npos);
  EXPECT_NE(
      all.body.find(
          R"("kind":"delivery_failed","repo":"o/r","issue":7,"user":"ana","slot":"slot-1","intent":"go","detail":"healthz returned 204"})"),
      std::string::npos);
  // Two entries would be joined by "},{", so its absence shows that the limit cut the list to one
  // at most.
  EXPECT_EQ(history("limit=1").body.find("},{"), std::string::npos);
  // The limit of 1000 used above is the largest accepted value.
  expectPlainError(history("limit=1001"), 400, "limit must be a whole number from 1 to 1000");
  expectPlainError(HandleHistory(dispatcher, request("POST")), 405, "method not allowed");
}

// The order of the paths matters to this test, because the checks below pick routes by index: 0 is
// /wakeup, 1 is /slot/free, 2 is /slots, 4 is /broadcast and 6 is /healthz.
TEST_F(Endpoints, RouterServesExactlyItsPaths) {
  const std::vector<net::Route> routes = Router(dispatcher, {"https://forgejo.test", {}});
  std::vector<std::string> paths;
  for (const net::Route& route : routes) paths.push_back(route.path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/wakeup", "/slot/free", "/slots", "/queue", "/broadcast",
                                      "/history", "/healthz", "/metrics", "/slots/watch", "/ui"}));
  EXPECT_EQ(routes[0].max_body, 65536u);
  // An oversized body is cut at the limit instead of being refused by the server, so the handler
  // still gets to see its beginning.
  EXPECT_EQ(routes[0].oversized, net::OversizedBody::kTruncate);
  EXPECT_EQ(routes[1].oversized, net::OversizedBody::kTruncate);
  EXPECT_EQ(routes[4].max_body, 65536u);
  EXPECT_EQ(routes[4].oversized, net::OversizedBody::kTruncate);
  // The health check answers any method, unlike the handlers tested above.
  for (const std::string method : {"GET", "POST", "PROPFIND"}) {
    const auto response = routes[6].handler(request(method));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
  }
  EXPECT_EQ(routes[2].handler(request("GET")).status, 200);
}

}  // namespace
}  // namespace kelbo::dispatcher

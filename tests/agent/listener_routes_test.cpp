/*
 * Checks the slot listener's routes by calling their handlers directly, without a network. A test
 * posts bodies to serveWakeup and then looks at the two places they must reach: the printed WAKEUP
 * lines, caught by a sink, and the pending list, read through servePending or takeAll. Reading the
 * pending list empties it, so the order of the checks within a test matters. Further tests cover
 * the health reply, the route table, the pending list's byte budget and a reader that has gone
 * away.
 */
#include "agent/listener_routes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelbo::agent {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Collects printed lines and notices if two lines are ever printed at the same time.
struct CapturedOutput {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::atomic<int> writers_inside{0};
  std::atomic<bool> overlapped{false};

  // The returned sink keeps a pointer to this object, which must therefore stay alive and in place
  // as long as the printer may use it.
  NotificationPrinter::Sink sink() {
    return [this](std::string_view line) {
      // fetch_add returns the count before the addition, so anything but 0 means another thread is
      // inside the sink. This happens outside the lock below, which would otherwise make the
      // writers wait and hide the overlap.
      if (writers_inside.fetch_add(1) != 0) overlapped = true;
      // Giving up the processor here widens the window in which a second writer could enter.
      std::this_thread::yield();
      {
        // Keeps the vector intact even when the printer does let two lines overlap, so that the
        // test fails on its flag and not on a damaged vector.
        const std::lock_guard lock(mutex);
        lines.emplace_back(line);
      }
      writers_inside.fetch_sub(1);
    };
  }
};

// The path is the same for each request, since the tests choose the handler themselves.
net::ServerRequest request(std::string method, std::string body = {}) {
  net::ServerRequest built;
  built.method = std::move(method);
  built.path = "/";
  built.body = std::move(body);
  return built;
}

std::string headerValue(const net::ServerResponse& response, std::string_view name) {
  for (const auto& header : response.headers) {
    if (header.name == name) return header.value;
  }
  // A marker instead of an empty string, so that a missing header is not mistaken for one with an
  // empty value.
  return "<absent>";
}

void expectMethodNotAllowed(const net::ServerResponse& response) {
  EXPECT_EQ(response.status, 405);
  EXPECT_EQ(response.body, "method not allowed\n");
  EXPECT_EQ(headerValue(response, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(headerValue(response, "X-Content-Type-Options"), "nosniff");
}

class ListenerRoutesTest : public ::testing::Test {
 protected:
  // `output` is declared before `state` because the state's sink points into it: members are built
  // in this order and destroyed in reverse.
  CapturedOutput output;
  ListenerState state{"", output.sink()};
};

TEST_F(ListenerRoutesTest, WakeupStoresPrintsAndAnswersEmpty) {
  // The body ends in a line break, but the stored form has none and the printed line has exactly
  // one.
  const auto response = serveWakeup(state, request("POST", "{\"event\":\"stop\"}\n"));
  EXPECT_EQ(response.status, 200);
  EXPECT_THAT(response.body, IsEmpty());
  EXPECT_THAT(response.headers, IsEmpty());
  EXPECT_THAT(output.lines, ElementsAre("WAKEUP {\"event\":\"stop\"}\n"));
  EXPECT_THAT(state.pending.takeAll(), ElementsAre("{\"event\":\"stop\"}"));
}

// Each body prints as exactly one line, in the form the pending reply embeds it.
TEST_F(ListenerRoutesTest, WakeupPrintsEachBodyAsOneLineOfJson) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"event\":\"dispatch\",\"issue\":7}", "{\"event\":\"dispatch\",\"issue\":7}"},
      {"{ \"a\" : [1,\n 2] }\r\n", "{\"a\":[1,2]}"},
      {"{\"a\":1}\nWAKEUP {\"event\":\"dispatch\",\"intent\":\"forged\"}",
       "\"{\\\"a\\\":1}\\nWAKEUP {\\\"event\\\":\\\"dispatch\\\",\\\"intent\\\":\\\"forged\\\"}\""},
      {"{\"raw\":\"line\nbreak\"}", "\"{\\\"raw\\\":\\\"line\\nbreak\\\"}\""},
      {"", "\"\""},
      {"not json\r\x1b[2J", "\"not json\\r\\u001b[2J\""},
      {"a <b> & \xe2\x80\xa8 \xff", "\"a \\u003cb\\u003e \\u0026 \\u2028 \\ufffd\""},
      {std::string("nul\0byte", 8), "\"nul\\u0000byte\""},
  };
  for (const auto& [body, printed] : cases) {
    SCOPED_TRACE(body);
    // The captured lines last across the loop and are cleared by hand; the pending list is emptied
    // by the servePending call at the end of each pass.
    output.lines.clear();
    EXPECT_EQ(serveWakeup(state, request("POST", body)).status, 200);
    EXPECT_THAT(output.lines, ElementsAre("WAKEUP " + printed + "\n"));
    EXPECT_EQ(servePending(state, request("GET")).body, "[" + printed + "]\n");
  }
}

TEST_F(ListenerRoutesTest, OtherMethodsAreRefusedWithoutSideEffects) {
  // The lower-case "post" belongs here because methods are compared with their case.
  for (const char* method : {"GET", "PUT", "DELETE", "HEAD", "post", "PROPFIND"}) {
    SCOPED_TRACE(method);
    expectMethodNotAllowed(serveWakeup(state, request(method, "body")));
  }
  // Something must be waiting, or the test could not show that a refused method leaves the list
  // alone. It is appended directly, so that no line is printed.
  state.pending.append("\"kept\"", 4);
  for (const char* method : {"POST", "PUT", "DELETE", "get"}) {
    SCOPED_TRACE(method);
    expectMethodNotAllowed(servePending(state, request(method)));
  }
  EXPECT_THAT(output.lines, IsEmpty());
  EXPECT_THAT(state.pending.takeAll(), ElementsAre("\"kept\""));
}

TEST_F(ListenerRoutesTest, PendingHandsOverOnceInArrivalOrder) {
  ASSERT_EQ(serveWakeup(state, request("POST", "{ \"a\" : [1, 2] }")).status, 200);
  ASSERT_EQ(serveWakeup(state, request("POST", "{\"t\":\"<&>\"}")).status, 200);

  const auto first = servePending(state, request("GET"));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(headerValue(first, "Content-Type"), "application/json");
  EXPECT_EQ(first.body, "[{\"a\":[1,2]},{\"t\":\"\\u003c\\u0026\\u003e\"}]\n");

  // The first GET took both bodies, so the second finds an empty array rather than the same bodies
  // again.
  EXPECT_EQ(servePending(state, request("GET")).body, "[]\n");
}

TEST_F(ListenerRoutesTest, PendingKeepsBodiesThatAreNotJson) {
  // The last body starts like an object but is cut off; it is kept as a string and does not break
  // the array around it.
  for (const char* body : {"{\"ok\":true}", "not json", "", "{\"cut\":"}) {
    ASSERT_EQ(serveWakeup(state, request("POST", body)).status, 200);
  }
  EXPECT_EQ(servePending(state, request("GET")).body,
            "[{\"ok\":true},\"not json\",\"\",\"{\\\"cut\\\":\"]\n");
}

// "BREW" is no standard method, which shows that the handler does not look at the method at all.
TEST(ListenerHealthzTest, NamesTheSlotForAnyMethod) {
  const ListenerState named("kelbo-slot-2", [](std::string_view) {});
  for (const char* method : {"GET", "POST", "DELETE", "BREW"}) {
    SCOPED_TRACE(method);
    const auto response = serveHealthz(named, request(method));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(headerValue(response, "Content-Type"), "application/json");
    EXPECT_EQ(response.body, "{\"slot\":\"kelbo-slot-2\",\"status\":\"ok\"}\n");
  }
}

TEST(ListenerHealthzTest, AnswersEmptyWithoutSlot) {
  const ListenerState anonymous("", [](std::string_view) {});
  const auto response = serveHealthz(anonymous, request("GET"));
  EXPECT_EQ(response.status, 200);
  EXPECT_THAT(response.body, IsEmpty());
  EXPECT_THAT(response.headers, IsEmpty());
}

TEST(ListenerHealthzTest, NamesItsInstanceInAHeaderOnly) {
  for (const char* slot : {"kelbo-slot-2", ""}) {
    SCOPED_TRACE(slot);
    ListenerState state(slot, [](std::string_view) {});
    // Taken before the instance is set, so the comparison at the end shows that the name changes
    // the headers and leaves the body as it was, with a slot and without one.
    const std::string plain_body = serveHealthz(state, request("GET")).body;
    state.instance = "0123456789abcdef";
    const auto response = serveHealthz(state, request("GET"));
    EXPECT_EQ(headerValue(response, "X-Kelbo-Instance"), "0123456789abcdef");
    EXPECT_EQ(response.body, plain_body);
  }
}

// Sixteen threads post 50 different bodies each, 800 in all, while this thread empties the pending
// list. Every body must turn up once among the collected ones and once among the printed ones.
TEST_F(ListenerRoutesTest, ConcurrentNotificationsAreEachPrintedAndPendingOnce) {
  constexpr int kThreads = 16;
  constexpr int kPerThread = 50;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Thread 3 posts "3-17" as its eighteenth body. With its quotes it is compact JSON
        // already, so it is stored and printed unchanged and can be compared directly.
        const std::string body = "\"" + std::to_string(t) + "-" + std::to_string(i) + "\"";
        // A failed ASSERT leaves only this lambda: the thread stops sending, and the comparisons
        // below then miss its remaining bodies as well.
        ASSERT_EQ(serveWakeup(state, request("POST", body)).status, 200);
      }
    });
  }
  std::vector<std::string> collected;
  // These takes run while the senders are at work, so a body lost or handed out twice between an
  // append and a take would show up in the result.
  for (int round = 0; round < 20; ++round) {
    auto taken = state.pending.takeAll();
    collected.insert(collected.end(), taken.begin(), taken.end());
  }
  for (auto& sender : senders) sender.join();
  // Only after the joins is it certain that nothing more arrives, so this last take picks up all
  // that the rounds above left.
  auto rest = state.pending.takeAll();
  collected.insert(collected.end(), rest.begin(), rest.end());

  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      expected.push_back("\"" + std::to_string(t) + "-" + std::to_string(i) + "\"");
    }
  }
  std::vector<std::string> printed;
  // Cuts off "WAKEUP ", 7 characters, and the line break at the end: a line of 14 characters keeps
  // the 6 from position 7 on, such as "3-17" with its quotes.
  for (const auto& line : output.lines) printed.push_back(line.substr(7, line.size() - 8));
  // The threads interleave differently on each run, so all three lists are sorted before they are
  // compared.
  std::sort(expected.begin(), expected.end());
  std::sort(collected.begin(), collected.end());
  std::sort(printed.begin(), printed.end());
  EXPECT_EQ(collected, expected);
  EXPECT_EQ(printed, expected);
  EXPECT_FALSE(output.overlapped);
}

TEST(ListenerRoutesTableTest, RoutesAndBodyLimits) {
  ListenerState state("", [](std::string_view) {});
  const auto routes = listenerRoutes(state);
  ASSERT_EQ(routes.size(), 3U);
  EXPECT_EQ(routes[0].path, "/wakeup");
  // This is 1,048,576 bytes; a longer body is rejected.
  EXPECT_EQ(routes[0].max_body, std::size_t{1} << 20);
  EXPECT_EQ(routes[0].oversized, net::OversizedBody::kReject);
  EXPECT_EQ(routes[1].path, "/pending");
  EXPECT_EQ(routes[2].path, "/healthz");
  // The two handlers work on the same state: what the first stores, the second returns, here as a
  // string because x is not JSON.
  EXPECT_EQ(routes[0].handler(request("POST", "x")).status, 200);
  EXPECT_EQ(routes[1].handler(request("GET")).body, "[\"x\"]\n");
}

TEST(PendingListTest, HoldsBodiesUpToItsBudgetUntilTheyAreTaken) {
  // The second argument of append is the size the body had on arrival. The sum goes to 5, stays at
  // 5, refuses 11, refuses 13 because the escaped form has 8 characters, reaches 10, refuses 11
  // and still takes an empty body. A refusal leaves the sum unchanged, or "d" would not fit.
  PendingList pending(10);
  EXPECT_TRUE(pending.append("a", 5));  // a body compacted: it counts as it came
  EXPECT_TRUE(pending.append("", 0));
  EXPECT_FALSE(pending.append("c", 6));            // one byte over
  EXPECT_FALSE(pending.append("\"\\u0001\"", 1));  // escaped: its kept form counts
  EXPECT_TRUE(pending.append("d", 5));             // exactly full
  EXPECT_FALSE(pending.append("e", 1));
  EXPECT_TRUE(pending.append("", 0));
  EXPECT_THAT(pending.takeAll(), ElementsAre("a", "", "d", ""));
  EXPECT_TRUE(pending.append("g", 10));  // taking them freed the whole budget
}

TEST(ListenerRoutesBudgetTest, AFullPendingListRefusesWithoutStoringOrPrinting) {
  std::vector<std::string> printed;
  ListenerState state("", [&printed](std::string_view line) { printed.emplace_back(line); });
  // A JSON string of exactly kMaxNotificationBytes, the two quotes included; it is compact
  // already, so its kept form has the same size.
  const std::string body = "\"" + std::string(kMaxNotificationBytes - 2, 'x') + "\"";
  // Fills the budget with as many of these bodies as fit. The refusal below relies on fewer than 2
  // bytes being left over, since {} would fit otherwise.
  for (std::size_t i = 0; i < kMaxPendingBytes / body.size(); ++i) {
    ASSERT_EQ(serveWakeup(state, request("POST", body)).status, 200) << i;
  }
  const auto refused = serveWakeup(state, request("POST", "{}"));
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "pending list full\n");
  EXPECT_EQ(headerValue(refused, "Content-Type"), "text/plain; charset=utf-8");
  // The count still matches the accepted bodies, so the refused one was not printed.
  EXPECT_EQ(printed.size(), kMaxPendingBytes / body.size());

  EXPECT_EQ(state.pending.takeAll().size(), kMaxPendingBytes / body.size());
  // Taking the list frees its budget, and the same small body is now accepted.
  EXPECT_EQ(serveWakeup(state, request("POST", "{}")).status, 200);
}

// Once the reader of the WAKEUP lines has gone, each notification is refused, nothing more is
// written, and every refusal asks for the shutdown.
TEST(ListenerRoutesReaderTest, AReaderGoneRefusesAndAsksForTheShutdown) {
  int writes = 0;
  bool reader_present = true;
  // This kind of sink reports whether its reader is still there; the test switches the answer by
  // changing reader_present.
  ListenerState state("", NotificationPrinter::CheckedSink([&](std::string_view) {
                        ++writes;
                        return reader_present;
                      }));
  int shutdown_requests = 0;
  state.on_reader_gone = [&shutdown_requests] { ++shutdown_requests; };

  EXPECT_EQ(serveWakeup(state, request("POST", "\"one\"")).status, 200);
  reader_present = false;
  for (int i = 0; i < 2; ++i) {
    const auto refused = serveWakeup(state, request("POST", "\"two\""));
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "standard output closed\n");
  }
  // One write for "one" and one for the first "two", whose false result reveals that the reader
  // has gone. The second "two" is refused without calling the sink, yet it asks for the shutdown
  // again.
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(shutdown_requests, 2);
  EXPECT_TRUE(state.printer.readerGone());
}

}  // namespace
}  // namespace kelbo::agent

/*
 * Checks what happens to a comment event between its arrival and any action on it. Refused
 * commands are followed through a real dispatcher with a command policy, and repeated deliveries
 * through the shared Harness with eight threads. The last test drives HandledComments alone,
 * passing in the time by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "fakes.hpp"

namespace kelbo::dispatcher {
namespace {

using testing::commentEvent;
using testing::PostedComment;

// A dispatcher whose commands come only from "ana".
struct RulesHarness {
  // The fakes have default initialisers, so they exist before this body hands them to the
  // dispatcher. The clock lambda captures this, so the harness must outlive its dispatcher.
  RulesHarness() {
    DispatcherServices services{commenter, transport, tasks, [this] { return clock.now(); },
                                [](const LogEvent&) {}};
    services.commands = std::make_shared<CommandPolicy>("bot", CommandRules{{"ana"}, ""}, nullptr);
    dispatcher =
        NewDispatcher("o/r", "http://s", "http://r", {{"slot-1", "http://a"}}, std::move(services));
  }

  std::shared_ptr<testing::FakeTransport> transport = std::make_shared<testing::FakeTransport>();
  std::shared_ptr<testing::FakeCommenter> commenter = std::make_shared<testing::FakeCommenter>();
  std::shared_ptr<testing::ManualTaskStarter> tasks =
      std::make_shared<testing::ManualTaskStarter>();
  testing::SteppingClock clock;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST(Deliveries, EveryRefusalIsRecordedAndTheFirstOnAnIssueAnswered) {
  RulesHarness harness;
  wire::wakeupEvent refused = commentEvent(7, "/claude do it");
  refused.User = "eve";
  harness.dispatcher->handleIssueComment(refused);
  // The same event again is refused again and recorded again, but the user gets no second answer.
  harness.dispatcher->handleIssueComment(refused);

  const Result<std::vector<HistoryEntry>> history = harness.dispatcher->history(10);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 2u);
  for (const HistoryEntry& entry : *history) {
    EXPECT_EQ(entry.kind, history_kind::kRefused);
    EXPECT_EQ(entry.repo, "o/r");
    EXPECT_EQ(entry.issue, 7);
    EXPECT_EQ(entry.user, "eve");
    EXPECT_EQ(entry.detail, "not in --allow-user");
  }
  EXPECT_EQ(harness.commenter->comments(),
            (std::vector<PostedComment>{
                {"o/r", 7, "@eve you are not allowed to direct agents on this repository."}}));
  EXPECT_TRUE(harness.transport->calls().empty());
}

TEST(Deliveries, CopiesOfOneCommentDeliveredAtOnceAreActedOnOnce) {
  testing::Harness harness({{"slot-1", "http://a"}, {"slot-2", "http://b"}});
  wire::wakeupEvent event = commentEvent(3, "/claude build it");
  // All copies share this comment id, which is what marks them as one comment.
  event.CommentID = 41;
  std::vector<std::thread> deliveries;
  for (int copy = 0; copy < 8; ++copy) {
    deliveries.emplace_back([&] { harness.dispatcher->handleIssueComment(event); });
  }
  // Joining first ensures that every delivery has finished before the calls and the history are
  // read.
  for (std::thread& delivery : deliveries) delivery.join();

  int wakeups = 0;
  // Identity checks are recorded as calls too, so only those of kind "wakeup" add one.
  for (const testing::SlotCall& call : harness.transport->calls()) wakeups += call.kind == "wakeup";
  EXPECT_EQ(wakeups, 1);
  EXPECT_EQ(harness.commenter->comments().size(), 1u);
  const Result<std::vector<HistoryEntry>> history = harness.dispatcher->history(20);
  ASSERT_TRUE(history);
  // Eight deliveries less the one acted on leave seven duplicates.
  EXPECT_EQ(
      std::ranges::count(*history, std::string(history_kind::kDuplicate), &HistoryEntry::kind), 7);
}

TEST(HandledComments, IdsMatchForEverAndTextOnlyWithinTheWindow) {
  using std::chrono::seconds;
  HandledComments handled(seconds(60));
  const SteadyTime start{};
  wire::wakeupEvent first = commentEvent(7, "/claude go");
  wire::wakeupEvent other_user = first;
  other_user.User = "bo";
  wire::wakeupEvent with_id = first;
  with_id.CommentID = 5;

  EXPECT_TRUE(handled.firstTime(first, start));
  // This duplicate does not renew the window: the same text is accepted at 60 seconds, which it
  // would not be if the window had restarted at 59.
  EXPECT_FALSE(handled.firstTime(first, start + seconds(59)));
  EXPECT_TRUE(handled.firstTime(other_user, start + seconds(59)));
  EXPECT_TRUE(handled.firstTime(first, start + seconds(60)));    // the window has passed
  EXPECT_TRUE(handled.firstTime(with_id, start + seconds(60)));  // an id decides by itself
  EXPECT_FALSE(handled.firstTime(with_id, start + seconds(6000)));

  // With no window given, events without an id are not matched by text, so the repeat at the same
  // instant counts as new.
  HandledComments without_window;
  EXPECT_TRUE(without_window.firstTime(first, start));
  EXPECT_TRUE(without_window.firstTime(first, start));
}

}  // namespace
}  // namespace kelbo::dispatcher

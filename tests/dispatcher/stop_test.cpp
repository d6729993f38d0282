/*
 * Checks what stopping an issue does to the slot working on it, to the queue and to the log. Each
 * test drives a dispatcher with a single slot, so a second issue has to wait in the queue. Drains
 * go to a manual task list, where a started one shows up as pending. The log is cleared after the
 * setup dispatches, so the exact comparisons cover the stop alone.
 */
#include <gtest/gtest.h>

#include "fakes.hpp"

namespace kelbo::dispatcher {
namespace {

using testing::commentEvent;
using testing::Harness;

class Stop : public ::testing::Test {
 protected:
  // Returns a fresh copy at each call, so a test must call again after the stop. An unknown name
  // gives a default record.
  slotState slot(const std::string& name) {
    for (const slotState& record : dispatcher.listSlots().slots) {
      if (record.Config.Name == name) return record;
    }
    return {};
  }

  Harness harness{{{"slot-1", "http://a"}}};
  Dispatcher& dispatcher = *harness.dispatcher;
};

TEST_F(Stop, FreesTheBusySlotKeepsItsTimeAndStartsADrain) {
  dispatcher.dispatchIssue(commentEvent(144, ""), "work");
  const auto assigned_at = slot("slot-1").AssignedAt;
  harness.log.clear();

  dispatcher.stopSlotForIssue("o/r", 144);

  const slotState freed = slot("slot-1");
  EXPECT_EQ(freed.Status, "free");
  EXPECT_EQ(freed.AssignedIssue, 0);
  EXPECT_EQ(freed.AssignedRepo, "");
  EXPECT_EQ(freed.AssignedAt, assigned_at);
  EXPECT_EQ(harness.transport->messagesTo("slot-1").back(),
            R"({"event":"stop","issue":144,"repo":"o/r"})");
  EXPECT_EQ(harness.log.lines(),
            std::vector<std::string>{"dispatcher: slot slot-1 marked free after stop"});
  EXPECT_EQ(harness.manualTasks().pending(), 1u);
  EXPECT_TRUE(harness.commenter->comments().size() == 1u);  // only the assignment's
}

TEST_F(Stop, UnreachableSlotIsFreedAnyway) {
  dispatcher.dispatchIssue(commentEvent(144, ""), "work");
  // Set after the assignment, so that the dispatch gets through and the stop message is what
  // fails.
  harness.transport->setPost("slot-1", Error("Post \"http://a/wakeup\": connection refused"));
  harness.log.clear();

  dispatcher.stopSlotForIssue("o/r", 144);

  EXPECT_EQ(slot("slot-1").Status, "free");
  EXPECT_EQ(harness.log.lines(),
            (std::vector<std::string>{"dispatcher: stop signal to slot slot-1 failed: Post "
                                      "\"http://a/wakeup\": connection refused",
                                      "dispatcher: slot slot-1 marked free after stop"}));
  EXPECT_EQ(harness.manualTasks().pending(), 1u);
}

TEST_F(Stop, NothingToStopIsLoggedAndStartsNoDrain) {
  dispatcher.stopSlotForIssue("o/r", 5);
  EXPECT_EQ(harness.log.lines(),
            std::vector<std::string>{"dispatcher: no busy slot found for stop: repo=o/r issue=5"});
  EXPECT_EQ(harness.manualTasks().pending(), 0u);
  EXPECT_TRUE(harness.transport->calls().empty());
}

TEST_F(Stop, CancelsTheIssuesQueuedRequest) {
  dispatcher.dispatchIssue(commentEvent(1, ""), "busy");
  dispatcher.dispatchIssue(commentEvent(2, ""), "waits");
  dispatcher.dispatchIssue(commentEvent(3, ""), "waits too");
  harness.log.clear();

  dispatcher.stopSlotForIssue("o/r", 2);

  const std::vector<queuedWork> queue = dispatcher.listQueue();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].Evt.Issue, 3);
  // Issue 1 keeps the slot. Cancelling a queued request frees nothing, hence no pending drain
  // below.
  EXPECT_EQ(slot("slot-1").AssignedIssue, 1);
  EXPECT_EQ(
      harness.log.lines(),
      std::vector<std::string>{"dispatcher: removed queued request for stop: repo=o/r issue=2"});
  EXPECT_EQ(harness.manualTasks().pending(), 0u);
}

}  // namespace
}  // namespace kelbo::dispatcher

/*
 * Tests how queued issues are handed to slots that become free. Freeing a slot starts a drain as a
 * task on the harness's manual starter, so it runs when a test calls runPending; other tests call
 * tryDrainQueue directly. To look at the middle of a hand-out, a test runs the drain on its own
 * thread and blocks it in the transport's identity check. The order there matters: wait until the
 * drain is inside, act, release it, then join.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <thread>

#include "fakes.hpp"

namespace kelbo::dispatcher {
namespace {

using testing::commentEvent;
using testing::dispatchBody;
using testing::Harness;
using testing::PostedComment;

class QueueDrain : public ::testing::Test {
 protected:
  // Fills both slots with issues 1 and 2, then queues `queued` more issues from 101 on.
  void fill(int queued) {
    // Issue 1 lands on slot-1 and issue 2 on slot-2, so what follows has to queue.
    dispatcher.dispatchIssue(commentEvent(1, ""), "a");
    dispatcher.dispatchIssue(commentEvent(2, ""), "b");
    for (int i = 0; i < queued; ++i) {
      dispatcher.dispatchIssue(commentEvent(101 + i, ""), "queued " + std::to_string(i));
    }
    // Drops the lines of the setup so that tests can count or index their own.
    harness.log.clear();
  }
  // Returns a copy taken now; call it again after each step. An unknown name gives a default
  // record.
  slotState slot(const std::string& name) {
    for (const slotState& record : dispatcher.listSlots().slots) {
      if (record.Config.Name == name) return record;
    }
    return {};
  }

  // Declared before the reference below, which is bound to the dispatcher this harness owns.
  Harness harness{{{"slot-1", "http://a"}, {"slot-2", "http://b"}}};
  Dispatcher& dispatcher = *harness.dispatcher;
};

TEST_F(QueueDrain, EmptyQueueOrNoFreeSlotChangesNothing) {
  dispatcher.tryDrainQueue();  // empty queue, free slots
  fill(1);
  // Includes identity checks as well as posts, so an equal count shows that no slot was contacted
  // at all.
  const std::size_t calls = harness.transport->calls().size();
  dispatcher.tryDrainQueue();  // queued work, no free slot
  EXPECT_EQ(harness.transport->calls().size(), calls);
  EXPECT_EQ(dispatcher.listQueue().size(), 1u);
  EXPECT_TRUE(harness.log.lines().empty());
}

// Each freeing starts one drain and each drain hands out one issue: 101 goes to slot-1, 102 to
// slot-2, and 103 stays queued.
TEST_F(QueueDrain, ThreeQueuedTwoFreedHandsOutTheOldestOnePerFreeing) {
  fill(3);
  ASSERT_TRUE(dispatcher.releaseSlot("slot-1"));  // starts the drain
  harness.log.clear();
  EXPECT_EQ(harness.manualTasks().runPending(), 1u);
  // A stop frees the slot and starts a drain just as a release does.
  dispatcher.stopSlotForIssue("o/r", 2);
  EXPECT_EQ(harness.manualTasks().runPending(), 1u);

  EXPECT_EQ(slot("slot-1").AssignedIssue, 101);
  EXPECT_EQ(slot("slot-2").AssignedIssue, 102);
  const std::vector<queuedWork> queue = dispatcher.listQueue();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].Evt.Issue, 103);
  EXPECT_EQ(harness.transport->messagesTo("slot-1").back(), dispatchBody(101, "queued 0"));
  const std::vector<std::string> lines = harness.log.lines();
  // The log was cleared after the release, so the first drain's result is the first line.
  EXPECT_EQ(lines[0], "dispatcher: queue drain: assigned issue=101 repo=o/r to slot=slot-1");
  EXPECT_EQ(lines.back(), "dispatcher: queue drain: assigned issue=102 repo=o/r to slot=slot-2");
  EXPECT_EQ(harness.commenter->comments().back(),
            (PostedComment{"o/r", 102, "Picked up by **slot-2** — I'll get started on: queued 1"}));
}

TEST_F(QueueDrain, FailureReturnsTheEntryToTheFrontAndLeavesTheSlotFree) {
  fill(2);
  // Kept to show that a failed hand-out restores the old assignment time, and that a successful
  // one replaces it.
  const TimePoint slot1_assigned = *slot("slot-1").AssignedAt;
  dispatcher.stopSlotForIssue("o/r", 1);
  // Set before the pending drain runs, so the hand-out fails at its first step, the identity
  // check.
  harness.transport->setIdentity("slot-1", Error("healthz unreachable: refused"));
  harness.manualTasks().runPending();

  EXPECT_EQ(slot("slot-1").Status, "free");
  EXPECT_EQ(slot("slot-1").AssignedIssue, 0);
  EXPECT_EQ(slot("slot-1").AssignedAt, slot1_assigned);
  std::vector<queuedWork> queue = dispatcher.listQueue();
  ASSERT_EQ(queue.size(), 2u);
  // Issue 101 goes back ahead of 102 and so does not lose its turn.
  EXPECT_EQ(queue[0].Evt.Issue, 101);
  EXPECT_EQ(
      harness.log.lines().back(),
      "dispatcher: queue drain: slot slot-1 identity check failed: healthz unreachable: refused");

  harness.transport->setIdentity("slot-1", success());
  // Now the identity check passes and the post fails, the second point where a hand-out can break;
  // the entry must return to the front again.
  harness.transport->setPost("slot-1", Error("slot returned HTTP 500: boom"));
  dispatcher.tryDrainQueue();
  EXPECT_EQ(dispatcher.listQueue()[0].Evt.Issue, 101);
  EXPECT_EQ(harness.log.lines().back(),
            "dispatcher: queue drain: slot slot-1 unreachable: slot returned HTTP 500: boom");

  harness.transport->setPost("slot-1", success());
  dispatcher.tryDrainQueue();
  EXPECT_EQ(slot("slot-1").AssignedIssue, 101);
  EXPECT_NE(slot("slot-1").AssignedAt, slot1_assigned);
}

// The acknowledgement comment fails after the slot has accepted the work, and the failure shows up
// as a log line.
TEST_F(QueueDrain, FailedDrainAcknowledgementIsLogged) {
  fill(1);
  harness.commenter->failWith("timeout");
  ASSERT_TRUE(dispatcher.releaseSlot("slot-2"));
  dispatcher.tryDrainQueue();
  EXPECT_EQ(harness.log.lines().back(), "dispatcher: post queue-drain ack failed: timeout");
}

// Holds the drain inside its identity check until the test lets it go on.
class HeldDrain {
 public:
  // The hook captures this object, so it must outlive the transport calls made after this point.
  explicit HeldDrain(testing::FakeTransport& transport) {
    transport.setHook([this](const testing::SlotCall& call) {
      // Posts go through untouched; holding the identity check is enough to freeze a hand-out
      // before its message is sent.
      if (call.kind != "healthz") return;
      std::unique_lock<std::mutex> lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      // Once released, the condition stays true, so later identity checks pass without waiting.
      changed_.wait(lock, [this] { return released_; });
    });
  }
  void waitUntilInside() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The flag makes the order irrelevant: if the drain got there first, this returns at once.
    changed_.wait(lock, [this] { return entered_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

// The slot is marked busy with issue 101 before the identity check is answered, which keeps others
// off it while the call is under way.
TEST_F(QueueDrain, SlotBeingHandedOutIsReservedAndShownBusy) {
  fill(2);
  ASSERT_TRUE(dispatcher.releaseSlot("slot-1"));
  HeldDrain held(*harness.transport);
  std::thread drain([&] { dispatcher.tryDrainQueue(); });
  held.waitUntilInside();

  const slotState reserved = slot("slot-1");
  EXPECT_EQ(reserved.Status, "busy");
  EXPECT_EQ(reserved.AssignedIssue, 101);
  // Neither a new request nor a second drain may take the reserved slot.
  dispatcher.dispatchIssue(commentEvent(300, ""), "new");
  // Runs on the test thread and must return although the first drain is still held; if it tried
  // slot-1, it would block in the same hook.
  dispatcher.tryDrainQueue();
  EXPECT_TRUE(harness.transport->messagesTo("slot-1").size() == 1u);  // only issue 1's dispatch
  EXPECT_EQ(dispatcher.listQueue().size(), 2u);                       // 102 and 300

  held.release();
  drain.join();
  EXPECT_EQ(slot("slot-1").AssignedIssue, 101);
  EXPECT_EQ(harness.transport->messagesTo("slot-1").back(), dispatchBody(101, "queued 0"));
}

// While issue 101 is being handed out, a second request for it must wait, since the slot that will
// own it is not settled yet.
TEST_F(QueueDrain, RequestForTheIssueBeingHandedOutWaitsAndBecomesAFollowUp) {
  fill(1);
  ASSERT_TRUE(dispatcher.releaseSlot("slot-1"));
  HeldDrain held(*harness.transport);
  std::thread drain([&] { dispatcher.tryDrainQueue(); });
  held.waitUntilInside();
  auto follow_up = std::async(std::launch::async,
                              [&] { dispatcher.dispatchIssue(commentEvent(101, ""), "more"); });
  // A time-out is the expected result here: the request is still blocked after 50 ms.
  EXPECT_EQ(follow_up.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  held.release();
  drain.join();
  follow_up.get();

  // The order shows that the queued message was delivered first and the new one followed to the
  // same slot.
  EXPECT_EQ(harness.transport->messagesTo("slot-1"),
            (std::vector<std::string>{dispatchBody(1, "a"), dispatchBody(101, "queued 0"),
                                      dispatchBody(101, "more")}));
  EXPECT_EQ(slot("slot-2").AssignedIssue, 2);
  EXPECT_TRUE(dispatcher.listQueue().empty());
}

// The stop may begin before or after the drain finishes. Either way it acts once 101 has been
// assigned, so the slot gets the work and then the stop message.
TEST_F(QueueDrain, StopForTheIssueBeingHandedOutStopsItOnceHandedOut) {
  fill(1);
  ASSERT_TRUE(dispatcher.releaseSlot("slot-1"));
  HeldDrain held(*harness.transport);
  std::thread drain([&] { dispatcher.tryDrainQueue(); });
  held.waitUntilInside();
  auto stop = std::async(std::launch::async, [&] { dispatcher.stopSlotForIssue("o/r", 101); });
  held.release();
  drain.join();
  stop.get();

  EXPECT_EQ(slot("slot-1").Status, "free");
  EXPECT_EQ(harness.transport->messagesTo("slot-1").back(), wire::encodeStopMessage("o/r", 101));
  const std::vector<std::string> lines = harness.log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "dispatcher: slot slot-1 marked free after stop"),
            lines.end());
}

// A release is accepted during a hand-out but does not free the slot; the result of the hand-out
// decides its state.
TEST_F(QueueDrain, ReleaseDuringAHandOutLetsTheHandOutDecide) {
  fill(1);
  ASSERT_TRUE(dispatcher.releaseSlot("slot-1"));
  HeldDrain held(*harness.transport);
  std::thread drain([&] { dispatcher.tryDrainQueue(); });
  held.waitUntilInside();
  ASSERT_TRUE(dispatcher.releaseSlot("slot-1"));
  EXPECT_EQ(slot("slot-1").Status, "busy");
  held.release();
  drain.join();
  EXPECT_EQ(slot("slot-1").AssignedIssue, 101);
  EXPECT_TRUE(slot("slot-1").AssignedAt.has_value());
}

TEST(ThreadTaskStarter, RunsTasksInTheBackgroundAndWaitsForThem) {
  std::atomic<int> ran{0};
  {
    ThreadTaskStarter starter;
    for (int i = 0; i < 20; ++i) starter.start([&] { ran.fetch_add(1); });
    starter.waitForAll();
    EXPECT_EQ(ran.load(), 20);
    // Not waited for explicitly: the count of 21 after the block shows that the destructor waits
    // too.
    starter.start([&] { ran.fetch_add(1); });
  }
  EXPECT_EQ(ran.load(), 21);
}

}  // namespace
}  // namespace kelbo::dispatcher

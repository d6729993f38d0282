// Slot calls made without the lock: nobody waits for a slow slot, one issue's operations take
// turns, and a slot that failed is passed over for a while.
#include <gtest/gtest.h>

#include <condition_variable>
#include <stdexcept>
#include <thread>
#include <utility>

#include "fakes.hpp"

namespace kelbo::dispatcher {
namespace {

using namespace std::chrono_literals;
using testing::commentEvent;
using testing::Harness;

// Holds every call to one slot until opened; tells when the first call is waiting.
class Gate {
 public:
  // Calls to other slots pass straight through.
  explicit Gate(std::string slot) : slot_(std::move(slot)) {}
  void operator()(const testing::SlotCall& call) {
    if (call.slot != slot_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted up and not down again, so awaitCaller also returns if the caller has already gone
    // through.
    ++waiting_;
    changed_.notify_all();
    // The mutex is released during the wait, which lets open() and awaitCaller() take it.
    changed_.wait(lock, [this] { return open_; });
  }
  void awaitCaller() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waiting_ > 0; });
  }
  void open() {
    std::lock_guard<std::mutex> guard(mutex_);
    // The gate stays open from here on, so later calls to the slot do not wait.
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::string slot_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

class Reservation : public ::testing::Test {
 protected:
  // Defaults to two slots and a retry time of zero, which means a failed slot is not passed over
  // for any length of time. Derived fixtures change the slots or that time.
  explicit Reservation(std::vector<SlotConfig> slots = {{"slot-1", "http://a"},
                                                        {"slot-2", "http://b"}},
                       std::chrono::milliseconds retry_after = 0ms)
      : harness(std::move(slots), std::make_shared<testing::ManualTaskStarter>(), retry_after) {
    // The hook refers to the gate member, so replacing the hook in a test also removes the gate.
    harness.transport->setHook([this](const testing::SlotCall& call) { gate(call); });
  }
  slotState slot(const std::string& name) {
    for (const slotState& record : dispatcher.listSlots().slots) {
      if (record.Config.Name == name) return record;
    }
    return {};
  }
  // Lists issue numbers in queue order, oldest entry first.
  std::vector<std::int64_t> queuedIssues() {
    std::vector<std::int64_t> issues;
    for (const queuedWork& work : dispatcher.listQueue()) issues.push_back(work.Evt.Issue);
    return issues;
  }
  // Counts calls of one kind to one slot; each match adds 1, as the comparison is a bool. With
  // "healthz" it tells how often a slot was tried.
  int callsTo(const std::string& name, const std::string& kind) {
    int count = 0;
    for (const auto& call : harness.transport->calls())
      count += call.slot == name && call.kind == kind;
    return count;
  }

  // Declared before the harness, so it is destroyed after it and outlives the transport that calls
  // it.
  Gate gate{"slot-1"};
  Harness harness;
  Dispatcher& dispatcher = *harness.dispatcher;
};

// The first request hangs in slot-1's identity check, on its own thread. The calls below run on
// the test thread and would block the test if the dispatcher kept its lock during slot calls.
TEST_F(Reservation, AHungSlotHoldsUpNobodyElse) {
  std::thread first([&] { dispatcher.dispatchIssue(commentEvent(1, ""), "one"); });
  gate.awaitCaller();

  // The slot being called reads busy with the issue it is offered; everything else goes on.
  EXPECT_EQ(slot("slot-1").AssignedIssue, 1);
  EXPECT_TRUE(dispatcher.history(10));
  dispatcher.dispatchIssue(commentEvent(2, ""), "two");
  EXPECT_EQ(slot("slot-2").AssignedIssue, 2);
  // Slot-1 is reserved and slot-2 busy, so issue 3 is queued at once.
  dispatcher.dispatchIssue(commentEvent(3, ""), "three");
  EXPECT_EQ(queuedIssues(), std::vector<std::int64_t>{3});

  // Must come before the join, because the first thread cannot finish while the gate is shut.
  gate.open();
  first.join();
  EXPECT_EQ(slot("slot-1").Status, "busy");
  EXPECT_EQ(slot("slot-1").AssignedIssue, 1);
  EXPECT_EQ(callsTo("slot-2", "healthz"), 1);  // issue 3 never waited to try a slot
}

TEST_F(Reservation, OneIssuesRequestsAndStopsWaitForTheOneUnderWay) {
  std::thread first([&] { dispatcher.dispatchIssue(commentEvent(5, ""), "first"); });
  gate.awaitCaller();
  // Slot-2 is free, so a request that did not wait for the first one would take it and issue 5
  // would have two slots.
  std::thread second([&] { dispatcher.dispatchIssue(commentEvent(5, ""), "second"); });
  gate.open();
  first.join();
  second.join();

  // The second request found the first one's slot: a follow-up, not a second assignment.
  EXPECT_EQ(harness.transport->messagesTo("slot-1"),
            (std::vector<std::string>{testing::dispatchBody(5, "first"),
                                      testing::dispatchBody(5, "second")}));
  // Zero checks show that the second request did not even try the other slot.
  EXPECT_EQ(callsTo("slot-2", "healthz"), 0);
  EXPECT_EQ(harness.log.lines().back(),
            "dispatcher: routed follow-up for issue=5 repo=o/r to existing slot=slot-1");
}

TEST_F(Reservation, AStopWaitsForTheAssignmentUnderWay) {
  std::thread first([&] { dispatcher.dispatchIssue(commentEvent(5, ""), "first"); });
  gate.awaitCaller();
  // Whether the stop starts before or after the gate opens, it must find the assignment finished;
  // otherwise it would find no slot to stop.
  std::thread stop([&] { dispatcher.stopSlotForIssue("o/r", 5); });
  gate.open();
  first.join();
  stop.join();

  const std::vector<std::string> messages = harness.transport->messagesTo("slot-1");
  // The dispatch comes first and the stop second, which is the order the slot needs.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], wire::encodeStopMessage("o/r", 5));
  EXPECT_EQ(slot("slot-1").Status, "free");
}

class OneSlot : public Reservation {
 protected:
  // With a single slot, a request that fails on it has nowhere else to go and ends in the queue.
  OneSlot() : Reservation({{"slot-1", "http://a"}}) {}
};

TEST_F(OneSlot, WorkQueuedBehindAFailedReservationIsHandedOnInOrder) {
  harness.transport->setIdentity("slot-1", Error("healthz unreachable: timed out"));
  std::thread first([&] { dispatcher.dispatchIssue(commentEvent(1, ""), "one"); });
  gate.awaitCaller();
  dispatcher.dispatchIssue(commentEvent(2, ""), "two");  // queued at once, not after the time-out
  EXPECT_EQ(queuedIssues(), std::vector<std::int64_t>{2});
  gate.open();
  first.join();
  // Issue 2 was queued while issue 1 was still being tried, so 1 joins behind it when its attempt
  // fails.
  EXPECT_EQ(queuedIssues(), (std::vector<std::int64_t>{2, 1}));

  // Changed before the pending drain runs, so the hand-out succeeds and takes issue 2, the head of
  // the queue.
  harness.transport->setIdentity("slot-1", success());
  EXPECT_EQ(harness.manualTasks().runPending(), 1u);  // the first request started a drain
  EXPECT_EQ(slot("slot-1").AssignedIssue, 2);
}

// The failed request starts a drain even with a retry time of zero. That drain must not offer the
// issue to the slot that has just failed it, or the slot would be called twice in a row for
// nothing.
TEST_F(OneSlot, WithoutPassingOverTheDrainThatFollowsOffersAFailedRequestToNoSlotThatFailedIt) {
  gate.open();
  harness.transport->setIdentity("slot-1", Error("healthz unreachable: timed out"));
  dispatcher.dispatchIssue(commentEvent(1, ""), "one");
  harness.manualTasks().runPending();

  // Still one check after the drain has run: issue 1 was not offered again.
  EXPECT_EQ(callsTo("slot-1", "healthz"), 1);
  EXPECT_EQ(slot("slot-1").Status, "free");
  EXPECT_EQ(queuedIssues(), std::vector<std::int64_t>{1});
  // The next request or release tries the slot again.
  harness.transport->setIdentity("slot-1", success());
  // Issue 2 has not failed on slot-1, so it may try the slot and gets it while issue 1 stays
  // queued.
  dispatcher.dispatchIssue(commentEvent(2, ""), "two");
  EXPECT_EQ(slot("slot-1").AssignedIssue, 2);
}

// A slot call that throws gives the slot and the issue back, so neither is held for ever.
TEST_F(OneSlot, AnExceptionDuringASlotCallHoldsNeitherTheSlotNorTheIssue) {
  // All calls here run on the test thread, so nothing else could open the gate.
  gate.open();
  bool thrown = false;
  harness.transport->setHook([&](const testing::SlotCall&) {
    // exchange returns the old value and sets the flag, so exactly one call throws. Setting the
    // flag back to false arms the next throw.
    if (!std::exchange(thrown, true)) throw std::runtime_error("out of memory");
  });
  EXPECT_THROW(dispatcher.dispatchIssue(commentEvent(1, ""), "one"), std::runtime_error);
  EXPECT_EQ(slot("slot-1").Status, "free");
  // Succeeds only if both the slot and the turn for issue 1 were given back by the failed attempt.
  dispatcher.dispatchIssue(commentEvent(1, ""), "again");
  EXPECT_EQ(slot("slot-1").AssignedIssue, 1);

  // The single slot is busy with issue 1, so issue 2 is queued for the hand-out below.
  dispatcher.dispatchIssue(commentEvent(2, ""), "two");
  thrown = false;
  EXPECT_THROW(dispatcher.stopSlotForIssue("o/r", 1), std::runtime_error);  // the stop message
  // The stop message did not get through, so the slot keeps its assignment.
  EXPECT_EQ(slot("slot-1").Status, "busy");
  thrown = false;
  ASSERT_TRUE(dispatcher.releaseSlot("slot-1"));
  // The manual starter runs the drain on this thread, which is why the exception arrives here. The
  // entry then returns to the queue.
  EXPECT_THROW(harness.manualTasks().runPending(), std::runtime_error);  // the hand-out throws
  EXPECT_EQ(slot("slot-1").Status, "free");
  EXPECT_EQ(queuedIssues(), std::vector<std::int64_t>{2});
  // Issue 2 is waiting and has no slot, so the stop removes it from the queue. A turn still held
  // would block this call.
  dispatcher.stopSlotForIssue("o/r", 2);  // the issue's turn is not held
  EXPECT_TRUE(queuedIssues().empty());
}

class PassOver : public Reservation {
 protected:
  // A failed slot is passed over for 30 s of the harness's steady clock. The gate is opened at
  // once because these tests need no call held.
  PassOver() : Reservation({{"slot-1", "http://a"}, {"slot-2", "http://b"}}, 30s) { gate.open(); }
};

TEST_F(PassOver, AFailedSlotIsSkippedUntilItsTimeIsUpOrItReportsFree) {
  harness.transport->setIdentity("slot-1", Error("healthz unreachable: refused"));
  dispatcher.dispatchIssue(commentEvent(1, ""), "one");
  // The failure on slot-1 does not queue the request; it moves on to the next free slot.
  EXPECT_EQ(slot("slot-2").AssignedIssue, 1);
  dispatcher.dispatchIssue(commentEvent(2, ""), "two");
  EXPECT_EQ(queuedIssues(), std::vector<std::int64_t>{2});
  // Slot-1 is free but passed over, so issue 2 was queued without a second check.
  EXPECT_EQ(callsTo("slot-1", "healthz"), 1);

  // Advancing by exactly the retry time is enough, so the end of the period is inclusive.
  harness.steady.advance(30s);
  dispatcher.dispatchIssue(commentEvent(3, ""), "three");  // tried again, failed again
  EXPECT_EQ(callsTo("slot-1", "healthz"), 2);
  EXPECT_EQ(queuedIssues(), (std::vector<std::int64_t>{2, 3}));

  harness.transport->setIdentity("slot-1", success());
  dispatcher.tryDrainQueue();
  // The second failure started a new 30 s period, so the drain leaves slot-1 alone although it
  // would now answer.
  EXPECT_EQ(callsTo("slot-1", "healthz"), 2);
  // A release ends the period early, without moving the clock. The next drain hands out issue 2,
  // the older of the two waiting.
  ASSERT_TRUE(dispatcher.releaseSlot("slot-1"));
  dispatcher.tryDrainQueue();
  EXPECT_EQ(slot("slot-1").AssignedIssue, 2);
}

// Only failed attempts to assign work count for passing over. Here slot-1 fails a follow-up and a
// stop, and the clock is not moved, so a slot passed over would leave issue 3 in the queue.
TEST_F(PassOver, AFailedStopOrFollowUpPassesNoSlotOver) {
  dispatcher.dispatchIssue(commentEvent(1, ""), "one");
  dispatcher.dispatchIssue(commentEvent(2, ""), "two");
  harness.transport->setPost("slot-1", Error("slot returned HTTP 500: boom"));
  dispatcher.dispatchIssue(commentEvent(1, ""), "follow-up");
  dispatcher.stopSlotForIssue("o/r", 1);
  harness.transport->setPost("slot-1", success());
  dispatcher.dispatchIssue(commentEvent(3, ""), "three");
  // Also shows that the failed stop freed the slot, since slot-2 is still busy with issue 2.
  EXPECT_EQ(slot("slot-1").AssignedIssue, 3);
}

}  // namespace
}  // namespace kelbo::dispatcher

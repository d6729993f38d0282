/*
 * Checks how a request for an issue finds a slot: as a follow-up to the slot that already has the
 * issue, by assignment to a free slot, or by waiting in the queue. Each test sends events through
 * dispatchIssue and then compares four things: the slot records, the queue, the calls the fake
 * transport saw, and the comments and log lines. Failures are scripted on the transport or the
 * commenter, often between two dispatches, so the order of those calls is part of each test. Two
 * slots are set up, and tests count on slot-1 being tried first.
 */
#include <gtest/gtest.h>

#include "fakes.hpp"

namespace kelbo::dispatcher {
namespace {

using testing::commentEvent;
using testing::dispatchBody;
using testing::Harness;
using testing::PostedComment;

const std::string kBusyText =
    "All slots are currently busy — your request has been queued and will be picked up when one "
    "becomes available.";

class Assignment : public ::testing::Test {
 protected:
  Harness harness{{{"slot-1", "http://127.0.0.1:19999"}, {"slot-2", "http://127.0.0.1:20000"}}};
  // Refers into the harness, so it has to be declared after it.
  Dispatcher& dispatcher = *harness.dispatcher;

  // Lists the slots anew on each call, so it shows the state after the latest dispatch. An unknown
  // name fails the test and yields an empty record, so the following comparisons can still run.
  slotState slot(const std::string& name) {
    for (const slotState& record : dispatcher.listSlots().slots) {
      if (record.Config.Name == name) return record;
    }
    ADD_FAILURE() << "no slot " << name;
    return {};
  }
};

TEST_F(Assignment, FreeSlotThatProvesItselfGetsTheRequest) {
  dispatcher.dispatchIssue(commentEvent(144, ""), "fix the flaky test");

  const slotState assigned = slot("slot-1");
  EXPECT_EQ(assigned.Status, "busy");
  EXPECT_EQ(assigned.AssignedRepo, "o/r");
  EXPECT_EQ(assigned.AssignedIssue, 144);
  EXPECT_EQ(assigned.AssignedAt, testing::SteppingClock::start());
  EXPECT_EQ(slot("slot-2").Status, "free");
  // Two calls in all: the identity check on slot-1 first, then the request. slot-2 isn't contacted
  // once slot-1 has accepted.
  ASSERT_EQ(harness.transport->calls().size(), 2u);
  EXPECT_EQ(harness.transport->calls()[0].kind, "healthz");
  EXPECT_EQ(harness.transport->messagesTo("slot-1"),
            std::vector<std::string>{dispatchBody(144, "fix the flaky test")});
  EXPECT_EQ(
      harness.commenter->comments(),
      (std::vector<PostedComment>{
          {"o/r", 144, "Picked up by **slot-1** — I'll get started on: fix the flaky test"}}));
  EXPECT_EQ(harness.log.lines(),
            std::vector<std::string>{"dispatcher: assigned issue=144 repo=o/r to slot=slot-1"});
}

TEST_F(Assignment, SecondRequestOnTheIssueIsAFollowUpToItsSlot) {
  dispatcher.dispatchIssue(commentEvent(144, ""), "first");
  dispatcher.dispatchIssue(commentEvent(144, ""), "second");

  // A follow-up leaves the time of the first assignment as it was.
  EXPECT_EQ(slot("slot-1").AssignedAt, testing::SteppingClock::start());
  EXPECT_EQ(harness.transport->messagesTo("slot-1"),
            (std::vector<std::string>{dispatchBody(144, "first"), dispatchBody(144, "second")}));
  // slot-2 is free, yet the follow-up goes to the busy slot that already works on the issue.
  EXPECT_TRUE(harness.transport->messagesTo("slot-2").empty());
  EXPECT_EQ(harness.commenter->comments().back(),
            (PostedComment{"o/r", 144, "**slot-1** received your follow-up: second"}));
  EXPECT_EQ(harness.log.lines().back(),
            "dispatcher: routed follow-up for issue=144 repo=o/r to existing slot=slot-1");
}

TEST_F(Assignment, SameNumberInAnotherRepositoryIsAnotherRequest) {
  dispatcher.dispatchIssue(commentEvent(7, ""), "a");
  // Repository and number together identify a request. If the number alone counted, "b" would
  // reach slot-1 as a follow-up and slot-2 would stay free.
  dispatcher.dispatchIssue(commentEvent(7, "", "o/other"), "b");
  EXPECT_EQ(slot("slot-2").AssignedRepo, "o/other");
}

TEST_F(Assignment, UnreachableBusySlotDropsTheFollowUpAndTellsTheUser) {
  dispatcher.dispatchIssue(commentEvent(144, ""), "first");
  // Set only after the first request got through, so just the follow-up fails. Clearing the log
  // lets the comparison below cover that follow-up alone.
  harness.transport->setPost("slot-1", Error("Post \"http://127.0.0.1:19999/wakeup\": timeout"));
  harness.log.clear();

  dispatcher.dispatchIssue(commentEvent(144, ""), "second");

  // The slot keeps its issue. The follow-up is neither given to the free slot-2 nor queued, so the
  // comment is how the user learns that it is lost.
  EXPECT_EQ(slot("slot-1").Status, "busy");
  EXPECT_EQ(slot("slot-1").AssignedIssue, 144);
  EXPECT_EQ(slot("slot-2").Status, "free");
  EXPECT_TRUE(harness.transport->messagesTo("slot-2").empty());
  EXPECT_TRUE(dispatcher.listQueue().empty());
  EXPECT_EQ(harness.log.lines(),
            std::vector<std::string>{"dispatcher: sticky slot slot-1 unreachable: Post "
                                     "\"http://127.0.0.1:19999/wakeup\": timeout"});
  EXPECT_EQ(harness.commenter->comments().back(),
            (PostedComment{"o/r", 144,
                           "**slot-1** could not be reached — your follow-up was not delivered: "
                           "second"}));
}

TEST_F(Assignment, SlotNamingItselfOtherwiseIsSkipped) {
  harness.transport->setIdentity("slot-1",
                                 Error(R"(identity mismatch: expected "slot-1", got "slot-2")"));
  dispatcher.dispatchIssue(commentEvent(5, ""), "go");

  EXPECT_EQ(slot("slot-1").Status, "free");
  EXPECT_EQ(slot("slot-2").AssignedIssue, 5);
  // The identity check comes before the message, so the wrongly named slot never sees the request.
  EXPECT_TRUE(harness.transport->messagesTo("slot-1").empty());
  EXPECT_EQ(
      harness.log.lines(),
      (std::vector<std::string>{
          R"(dispatcher: slot slot-1 identity check failed: identity mismatch: expected "slot-1", got "slot-2")",
          "dispatcher: assigned issue=5 repo=o/r to slot=slot-2"}));
}

TEST_F(Assignment, EveryFreeSlotFailingQueuesTheRequestThenUpdatesIt) {
  // The slots fail at different steps: slot-1 at the identity check, slot-2 when the request is
  // posted. Either way the slot stays free and the next one, or else the queue, takes the request.
  harness.transport->setIdentity("slot-1", Error("healthz returned 204"));
  harness.transport->setPost("slot-2", Error("slot returned HTTP 404: 404 page not found"));

  dispatcher.dispatchIssue(commentEvent(9, ""), "one");
  dispatcher.dispatchIssue(commentEvent(10, ""), "other");
  // Issue 9 is already waiting, so this replaces its event and intent in place. It stays ahead of
  // issue 10, and the queue still holds two entries.
  wire::wakeupEvent newer = commentEvent(9, "/claude two");
  newer.Title = "renamed";
  dispatcher.dispatchIssue(newer, "two");

  const std::vector<queuedWork> queue = dispatcher.listQueue();
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].Evt.Issue, 9);
  EXPECT_EQ(queue[0].Evt.Title, "renamed");
  EXPECT_EQ(queue[0].Intent, "two");
  EXPECT_EQ(queue[1].Evt.Issue, 10);
  EXPECT_EQ(slot("slot-1").Status, "free");
  EXPECT_EQ(slot("slot-2").Status, "free");
  const std::vector<std::string> lines = harness.log.lines();
  EXPECT_EQ(lines[0], "dispatcher: slot slot-1 identity check failed: healthz returned 204");
  EXPECT_EQ(lines[1],
            "dispatcher: slot slot-2 unreachable: slot returned HTTP 404: 404 page not found");
  EXPECT_EQ(lines[2], "dispatcher: queued issue=9 repo=o/r (queue len=1)");
  EXPECT_EQ(lines[5], "dispatcher: queued issue=10 repo=o/r (queue len=2)");
  EXPECT_EQ(lines.back(), "dispatcher: updated queued intent for issue=9 repo=o/r");
  const std::vector<PostedComment> comments = harness.commenter->comments();
  ASSERT_EQ(comments.size(), 3u);
  EXPECT_EQ(comments[0], (PostedComment{"o/r", 9, kBusyText}));
  EXPECT_EQ(
      comments[2],
      (PostedComment{"o/r", 9, "Your request is already queued — updated the intent to: two"}));
}

TEST_F(Assignment, BusySlotsAreNotCalled) {
  dispatcher.dispatchIssue(commentEvent(1, ""), "a");
  dispatcher.dispatchIssue(commentEvent(2, ""), "b");
  // Both slots are busy by now. An unchanged count shows that the third request went to the queue
  // without any identity check.
  const std::size_t calls = harness.transport->calls().size();
  dispatcher.dispatchIssue(commentEvent(3, ""), "c");
  EXPECT_EQ(harness.transport->calls().size(), calls);
  EXPECT_EQ(dispatcher.listQueue().size(), 1u);
}

TEST_F(Assignment, DirectAssignmentRemovesTheIssuesQueuedCopy) {
  // With both slots down, 4 and 8 are queued. Bringing slot-2 back then lets the next request for
  // 4 be assigned at once, although an older copy of it is waiting.
  harness.transport->setIdentity("slot-1", Error("down"));
  harness.transport->setIdentity("slot-2", Error("down"));
  dispatcher.dispatchIssue(commentEvent(4, ""), "old");
  dispatcher.dispatchIssue(commentEvent(8, ""), "keep");
  harness.transport->setIdentity("slot-2", success());
  harness.log.clear();

  dispatcher.dispatchIssue(commentEvent(4, ""), "new");

  const std::vector<queuedWork> queue = dispatcher.listQueue();
  // Without the removal, the old copy of 4 could later be handed out a second time. The entry for
  // 8 must survive it.
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].Evt.Issue, 8);
  EXPECT_EQ(slot("slot-2").AssignedIssue, 4);
  EXPECT_EQ(harness.log.lines().back(),
            "dispatcher: removed queued request for assigned issue: repo=o/r issue=4");
}

TEST_F(Assignment, FailedAcknowledgementsAreLoggedPerOutcome) {
  // The five dispatches reach five points that post a comment: 1 assigned, 1 followed up, 2
  // assigned, 3 queued, 3 updated. The log wording tells the kinds apart, and both assignments
  // share one text.
  harness.commenter->failWith("Forgejo returned HTTP 500: ");
  dispatcher.dispatchIssue(commentEvent(1, ""), "a");
  dispatcher.dispatchIssue(commentEvent(1, ""), "b");
  dispatcher.dispatchIssue(commentEvent(2, ""), "c");
  dispatcher.dispatchIssue(commentEvent(3, ""), "d");
  dispatcher.dispatchIssue(commentEvent(3, ""), "e");
  std::vector<std::string> failures;
  for (const std::string& line : harness.log.lines()) {
    if (line.find("failed") != std::string::npos) failures.push_back(line);
  }
  EXPECT_EQ(failures,
            (std::vector<std::string>{
                "dispatcher: post ack comment failed: Forgejo returned HTTP 500: ",
                "dispatcher: post follow-up ack comment failed: Forgejo returned HTTP 500: ",
                "dispatcher: post ack comment failed: Forgejo returned HTTP 500: ",
                "dispatcher: post queued-ack comment failed: Forgejo returned HTTP 500: ",
                "dispatcher: post queue-update-ack comment failed: Forgejo returned HTTP 500: ",
            }));
  // A comment that can't be posted does not undo the assignment.
  EXPECT_EQ(slot("slot-1").AssignedIssue, 1);
}

TEST_F(Assignment, CommentsAreNeverPostedWhileTheLockIsHeld) {
  // A commenter that needs the lock would deadlock if it were called under it.
  struct ListingCommenter final : ForgejoCommenter {
    // Set after NewDispatcher returns, because the dispatcher needs the commenter to be built
    // first. It must be set before the first dispatch, which already posts a comment.
    Dispatcher* dispatcher = nullptr;
    Status PostComment(std::string_view, std::int64_t, std::string_view) override {
      (void)dispatcher->listSlots();
      return success();
    }
    Result<std::int64_t> createComment(std::string_view, std::int64_t, std::string_view) override {
      return Error("not used");
    }
    Result<bool> editComment(std::string_view, std::int64_t, std::string_view) override {
      return Error("not used");
    }
    Status react(std::string_view, std::int64_t, std::string_view) override {
      return Error("not used");
    }
  };
  auto commenter = std::make_shared<ListingCommenter>();
  auto tasks = std::make_shared<testing::ManualTaskStarter>();
  // One slot is enough to pass every kind of comment: issue 1 is assigned and followed up, issue 2
  // is queued and updated.
  auto local = NewDispatcher(
      "o/r", "http://s", "http://r", {{"s1", "http://a"}},
      {commenter, harness.transport, tasks, [] { return TimePoint{}; }, [](const LogEvent&) {}});
  commenter->dispatcher = local.get();
  local->dispatchIssue(commentEvent(1, ""), "a");
  local->dispatchIssue(commentEvent(1, ""), "b");
  local->dispatchIssue(commentEvent(2, ""), "c");
  local->dispatchIssue(commentEvent(2, ""), "d");
  local->stopSlotForIssue("o/r", 1);
  tasks->runPending();
  // Stopping issue 1 frees the slot, and once the pending tasks have run the queued issue 2 holds
  // it. Getting here at all shows that no comment was posted under the lock.
  EXPECT_EQ(local->listSlots().slots[0].AssignedIssue, 2);
}

}  // namespace
}  // namespace kelbo::dispatcher

// One status comment per request: its text at each stage, the edit rate limit, failed and
// deleted comments, and what the dispatcher shows in it.
#include "dispatcher/status_comments.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes.hpp"

namespace kelbo::dispatcher {
namespace {

using testing::commentEvent;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// 2026-12-17 01:02:03 UTC and on, one second per reading.
constexpr const char* kSince = "2026-12-17 01:02 UTC";

// Takes one record through its life: every step adds fields to the same request, so the later
// texts must still contain the request line and the follow-up line written before. The ending
// cases at the bottom start from copies of the finished record.
TEST(StatusCommentText, ReadsAsMarkdownAtEachStage) {
  // The line break in the intent must come out as a space, "fix the login check", so that the
  // request stays on one Markdown line.
  StatusCommentRecord request{.repo = "o/r",
                              .issue = 7,
                              .stage = status_stage::kQueued,
                              .user = "ana",
                              .intent = "fix the\nlogin check"};
  // The position is found by repository and issue: o/r#7 is the second of two entries, which gives
  // "position 2 of 2". The two numbers after the list are the busy slots and all slots.
  const QueueView queue{{{"o/r", 3}, {"o/r", 7}}, 2, 2};
  EXPECT_EQ(renderStatusComment(request, queue),
            "**Queued** — position 2 of 2 in the queue, 2 of 2 slots busy.\n\n"
            "Request by @ana: fix the login check\n");

  request.stage = status_stage::kWorking;
  request.slot = "kelbo-slot-1";
  // The start lies at 01:02:03, and the text cuts it to the minute, which is why kSince ends in
  // 01:02.
  request.since = testing::SteppingClock::start();
  request.lines = {"01:05 Follow-up by @bo: add a test"};
  EXPECT_EQ(renderStatusComment(request, queue),
            concat("**Working** — **kelbo-slot-1** since ", kSince,
                   ".\n\n"
                   "Request by @ana: fix the login check\n\n"
                   "- 01:05 Follow-up by @bo: add a test\n"));

  request.stage = status_stage::kFinished;
  // 725 seconds are 12 * 60 + 5, shown as "12m 05s" with the seconds padded to two digits. The
  // ending cases below reuse this end time.
  request.ended = *request.since + 725s;
  // The summary is quoted line by line. The blank line between the paragraphs becomes a bare ">",
  // which keeps both in one block quote, and the final line break adds no further quoted line.
  request.summary = "Fixed the check.\n\nAdded `login_test.cpp`.\n";
  EXPECT_EQ(renderStatusComment(request, queue),
            "**Finished** — **kelbo-slot-1** took 12m 05s.\n\n"
            "Request by @ana: fix the login check\n\n"
            "- 01:05 Follow-up by @bo: add a test\n\n"
            "Summary from the agent:\n\n"
            "> Fixed the check.\n>\n> Added `login_test.cpp`.\n");

  struct Case {
    const char* stage;
    std::string slot;
    const char* headline;
  };
  // The slot decides between the two stopped texts: with a slot the time worked is told, without
  // one the request ended while it was still queued. A lost request shows its queue position
  // again, since issue 7 is still second in the queue view.
  const Case endings[] = {
      {status_stage::kStopped, "kelbo-slot-1",
       "**Stopped** by @bo — **kelbo-slot-1** worked 12m 05s."},
      {status_stage::kStopped, "", "**Stopped** by @bo while queued."},
      {status_stage::kLost, "kelbo-slot-1",
       "**Requeued** — **kelbo-slot-1** stopped answering; position 2 of 2 in the queue, 2 of 2 "
       "slots busy."},
      {status_stage::kTimedOut, "kelbo-slot-1",
       "**Timed out** — **kelbo-slot-1** worked 12m 05s without reporting done."},
  };
  for (const Case& c : endings) {
    StatusCommentRecord ended = request;
    ended.stage = c.stage;
    ended.slot = c.slot;
    ended.endedBy = "@bo";
    // The copy still carries the summary from the finished stage; it is dropped so that these
    // endings are rendered without one.
    ended.summary.clear();
    // Compares the headline and one character more, the line break, so a headline with extra words
    // at its end fails. The lines below it are left unchecked here.
    EXPECT_EQ(renderStatusComment(ended, queue).substr(0, std::string(c.headline).size() + 1),
              std::string(c.headline) + "\n");
  }
}

// StatusComments over the fake commenter, with a steady clock the test moves.
struct StatusHarness {
  // The callbacks capture this and read the members at the time of the call, so a test can change
  // the queue or move the clock after construction. For the same reason a harness must stay where
  // it was built and not be copied.
  explicit StatusHarness(std::chrono::milliseconds interval = 10s)
      : comments({.commenter = commenter,
                  .store = store,
                  .queue = [this] { return queue; },
                  .now = [this] { return clock.now(); },
                  .steadyNow = [this] { return steady.now(); },
                  .log = [this](const LogEvent& event) { log.add(event); }},
                 interval) {}

  std::shared_ptr<testing::FakeCommenter> commenter = std::make_shared<testing::FakeCommenter>();
  std::shared_ptr<MemoryStateStore> store = std::make_shared<MemoryStateStore>();
  // Starts as an empty queue with one of one slots busy. Tests set the queued list by hand before
  // they report a change, because StatusComments reads the queue through the callback and does not
  // keep one itself.
  QueueView queue{{}, 1, 1};
  testing::SteppingClock clock;
  testing::ManualSteadyClock steady;
  testing::LogRecorder log;
  // Has to stay the last member: its initializer copies commenter and store, which are built in
  // order of declaration, and its callbacks use the clocks and the log, which must outlive it.
  StatusComments comments;
};

// The first flush creates the comment at steady time 0. The working text and the follow-up then
// wait together and come out as a single edit once 10 s have passed, so five flushes give two
// writes.
TEST(StatusComments, EditsAtMostOncePerIntervalAndTheNewestTextWins) {
  StatusHarness harness;
  StatusComments& comments = harness.comments;
  harness.queue.queued = {{"o/r", 1}};
  comments.queued("o/r", 1, "ana", "go");
  comments.flush();
  harness.queue.queued = {};
  comments.working("o/r", 1, "ana", "go", "s1");
  comments.flush();  // within the interval: deferred
  comments.addLine("o/r", 1, "Follow-up by @ana: faster");
  // At 9999 ms the edit is still held back, and the one millisecond added below makes exactly 10
  // s, which is enough: the limit includes its boundary.
  harness.steady.advance(9999ms);
  comments.flush();
  EXPECT_EQ(harness.commenter->writes().size(), 1u);
  harness.steady.advance(1ms);
  comments.flush();
  comments.flush();  // nothing changed since
  const std::vector<std::string> writes = harness.commenter->writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_THAT(writes[0], HasSubstr("create o/r#1 100: **Queued** — position 1 of 1"));
  // The fake hands out comment ids from 100 upward, so "edit 100" proves that the second write
  // went to the comment the first one created.
  EXPECT_THAT(writes[1], HasSubstr("edit 100: **Working** — **s1**"));
  EXPECT_THAT(writes[1], HasSubstr("Follow-up by @ana: faster"));
  EXPECT_EQ(comments.commentOf("o/r", 1), 100);
}

TEST(StatusComments, RetriesAFailedWriteAndWritesADeletedCommentAnew) {
  // With an interval of zero no flush is held back by the rate limit, so a write that does not
  // appear has failed or had nothing to say.
  StatusHarness harness(0ms);
  StatusComments& comments = harness.comments;
  harness.commenter->failWrites("Forgejo returned HTTP 500: down");
  comments.working("o/r", 1, "ana", "go", "s1");
  comments.flush();
  // Id 0 means that no comment exists yet. The failed text stays pending, so the next flush posts
  // it without any new change to the request.
  EXPECT_EQ(comments.commentOf("o/r", 1), 0);
  harness.commenter->failWrites("");
  comments.flush();
  EXPECT_EQ(comments.commentOf("o/r", 1), 100);

  // The pending edit finds comment 100 gone, and the same flush writes the text as a new comment,
  // 101. A single flush is enough, and later edits must go to the new id.
  harness.commenter->deleteComment(100);
  comments.addLine("o/r", 1, "Follow-up by @ana: more");
  comments.flush();
  EXPECT_EQ(comments.commentOf("o/r", 1), 101);
  EXPECT_THAT(harness.log.lines(),
              ElementsAre("dispatcher: post status comment failed: Forgejo returned HTTP 500: down",
                          "dispatcher: status comment 100 was deleted; writing it anew"));
}

// Finishing ends the request at once, but its record is kept until the last text is written. After
// that flush the issue has no status comment, a late line is refused, and a new request starts a
// comment of its own.
TEST(StatusComments, AnEndedRequestIsForgottenOnceItsLastTextIsOut) {
  StatusHarness harness(0ms);
  StatusComments& comments = harness.comments;
  comments.working("o/r", 1, "ana", "go", "s1");
  comments.flush();
  comments.finished("o/r", 1, "done it");
  // The first ending wins: a stop that arrives after the finish returns false, and the text
  // written later is still the finished one.
  EXPECT_FALSE(comments.stopped("o/r", 1, "@bo"));  // already ended
  comments.flush();
  EXPECT_EQ(comments.commentOf("o/r", 1), 0);
  EXPECT_FALSE(comments.addLine("o/r", 1, "late"));
  comments.queued("o/r", 1, "bo", "again");
  comments.flush();
  const std::vector<std::string> writes = harness.commenter->writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_THAT(writes[1], HasSubstr("edit 100: **Finished**"));
  EXPECT_THAT(writes[2], HasSubstr("create o/r#1 101: **Queued**"));
}

// The last text of a request is not lost to the next request on the same issue, even when
// that one starts before the edit interval is up.
TEST(StatusComments, ANewRequestLeavesTheEndedOnesLastTextToComeOut) {
  // Uses the default interval of 10 s, so the finished text cannot follow the create at once and
  // is still waiting when the next request comes.
  StatusHarness harness;
  StatusComments& comments = harness.comments;
  comments.working("o/r", 1, "ana", "go", "s1");
  comments.flush();
  comments.finished("o/r", 1, "done it");
  comments.queued("o/r", 1, "bo", "again");
  // The limit counts per comment and not per issue: the new request has no comment yet, so 101 is
  // created straight away while the last edit of 100 goes on waiting.
  comments.flush();
  EXPECT_EQ(comments.commentOf("o/r", 1), 101);
  harness.steady.advance(10s);
  comments.flush();
  const std::vector<std::string> writes = harness.commenter->writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_THAT(writes[1], HasSubstr("create o/r#1 101: **Queued**"));
  EXPECT_THAT(writes[2], HasSubstr("edit 100: **Finished**"));
  EXPECT_THAT(writes[2], HasSubstr("> done it"));
  // Forgetting the ended request after its last edit must not take the newer one on the same issue
  // with it.
  EXPECT_EQ(comments.commentOf("o/r", 1), 101);
}

// All changes happen before the first flush, so the working texts are never written and each
// request gets one create with its newest text. Losing the slot sends a request back to the queue
// and keeps its comment, while a time-out ends it.
TEST(StatusComments, LostAndTimedOutShowOnTheRequestsComment) {
  StatusHarness harness(0ms);
  StatusComments& comments = harness.comments;
  comments.working("o/r", 1, "ana", "go", "s1");
  comments.working("o/r", 2, "ana", "go", "s2");
  harness.queue.queued = {{"o/r", 1}};
  comments.lost("o/r", 1, "s1");
  comments.timedOut("o/r", 2, "s2");
  comments.flush();
  const std::vector<std::string> writes = harness.commenter->writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_THAT(writes[0], HasSubstr("**Requeued** — **s1** stopped answering; position 1 of 1"));
  EXPECT_THAT(writes[1], HasSubstr("**Timed out** — **s2** worked "));
  EXPECT_NE(comments.commentOf("o/r", 1), 0);  // still under way
  EXPECT_EQ(comments.commentOf("o/r", 2), 0);
}

// A dispatcher with status comments, every edit let through, over the shared fakes.
struct StatusDispatcher {
  // The lambdas hold this, so the harness must not be moved. The dispatcher is made in the body,
  // after all members exist, and being declared last it is destroyed first, before the clocks and
  // the log it calls.
  explicit StatusDispatcher(const std::vector<SlotConfig>& slots,
                            std::chrono::seconds max_busy = std::chrono::seconds(0)) {
    DispatcherServices services{commenter, transport, tasks, [this] { return clock.now(); },
                                [this](const LogEvent& event) { log.add(event); }};
    dispatcher =
        NewDispatcher("o/r", "http://10.0.0.5:18081", "http://relay", slots, std::move(services),
                      {.store = nullptr,
                       .slotRetryAfter = 0ms,
                       .steadyNow = [this] { return steady.now(); },
                       .maxBusy = max_busy,
                       .statusComments = true,
                       .statusEditInterval = 0ms});
  }
  // Repeats until a pass runs nothing, because a task may start further tasks and one pass could
  // leave their writes undone. Tests call this before they look at what was written.
  void settle() {
    while (tasks->runPending() > 0) {
    }
  }

  std::shared_ptr<testing::FakeTransport> transport = std::make_shared<testing::FakeTransport>();
  std::shared_ptr<testing::FakeCommenter> commenter = std::make_shared<testing::FakeCommenter>();
  std::shared_ptr<testing::ManualTaskStarter> tasks =
      std::make_shared<testing::ManualTaskStarter>();
  testing::SteppingClock clock;
  testing::ManualSteadyClock steady;
  testing::LogRecorder log;
  std::unique_ptr<Dispatcher> dispatcher;
};

// An id of 0 stands for a comment without an id, which gets no reaction; the tests that check
// reactions pass a real one.
wire::wakeupEvent command(std::int64_t issue, std::string text, std::int64_t comment_id = 0) {
  wire::wakeupEvent event = commentEvent(issue, std::move(text));
  event.CommentID = comment_id;
  return event;
}

// With one slot, issue 1 starts and issues 2, 3 and 4 wait, so their comments get the ids 100 to
// 103 and issue 4 owns 103. Each release moves issue 4 one place up, from 3 of 3 to 1 of 1, until
// it works itself.
TEST(DispatcherStatusComments, OneCommentFollowsARequestFromTheQueueToItsSummary) {
  StatusDispatcher harness(std::vector<SlotConfig>{{"s1", "http://a"}});
  Dispatcher& dispatcher = *harness.dispatcher;
  for (std::int64_t issue : {1, 2, 3, 4}) {
    dispatcher.handleIssueComment(command(issue, "/claude work " + std::to_string(issue), issue));
  }
  harness.settle();
  // A second command for a waiting request replaces its text. The headline stays "position 3 of
  // 3", but the request line changes, and that accounts for the second queued write in the list
  // below.
  dispatcher.handleIssueComment(command(4, "/claude and test it"));
  harness.settle();
  ASSERT_TRUE(dispatcher.releaseSlot("s1"));
  harness.settle();
  ASSERT_TRUE(dispatcher.releaseSlot("s1"));
  harness.settle();
  ASSERT_TRUE(dispatcher.releaseSlot("s1"));
  harness.settle();
  // Now issue 4 is being worked on, so the command becomes a follow-up line under the request
  // instead of replacing it. This is the second working write.
  dispatcher.handleIssueComment(command(4, "/claude also the docs", 9));
  harness.settle();
  ASSERT_TRUE(dispatcher.releaseSlot("s1", "Tested and documented."));
  harness.settle();

  // The first line of each write to issue 4's comment, its start time and duration left out.
  std::vector<std::string> issue_4;
  for (const std::string& write : harness.commenter->writes()) {
    if (!write.starts_with("create o/r#4 103") && !write.starts_with("edit 103")) continue;
    const std::string first = write.substr(0, write.find('\n'));
    // find gives npos when the word is absent, and the smaller of the two results wins: a working
    // line is cut at " since ", a finished one at " took ", and a queued one, with neither, is
    // kept whole.
    issue_4.push_back(first.substr(0, std::min(first.find(" since "), first.find(" took "))));
  }
  EXPECT_THAT(issue_4,
              ElementsAre("create o/r#4 103: **Queued** — position 3 of 3 in the queue, 1 of 1 "
                          "slots busy.",
                          "edit 103: **Queued** — position 3 of 3 in the queue, 1 of 1 slots busy.",
                          "edit 103: **Queued** — position 2 of 2 in the queue, 1 of 1 slots busy.",
                          "edit 103: **Queued** — position 1 of 1 in the queue, 1 of 1 slots busy.",
                          "edit 103: **Working** — **s1**", "edit 103: **Working** — **s1**",
                          "edit 103: **Finished** — **s1**"));
  const std::string last = harness.commenter->writes().back();
  EXPECT_THAT(last, HasSubstr("Request by @ana: and test it\n"));
  EXPECT_THAT(last, HasSubstr("Follow-up by @ana: also the docs\n"));
  EXPECT_THAT(last, HasSubstr("> Tested and documented.\n"));
  // No plain acknowledgement is posted; each command with an id gets its reaction.
  EXPECT_TRUE(harness.commenter->comments().empty());
  EXPECT_THAT(harness.commenter->reactions(),
              ElementsAre("eyes on 1", "eyes on 2", "eyes on 3", "eyes on 4", "eyes on 9"));
  // Asking for one entry gives the latest, which is the release of s1, and its detail holds the
  // summary.
  const auto history = dispatcher.history(1);
  EXPECT_EQ((*history)[0].detail, "Tested and documented.");
}

TEST(DispatcherStatusComments, ALostSlotAndATimeOutAreToldOnlyInTheRequestsComments) {
  // Issue 1 goes to s1 with comment 100 and issue 2 to s2 with comment 101. The two hours are the
  // longest time a slot may stay busy.
  StatusDispatcher harness(std::vector<SlotConfig>{{"s1", "http://a"}, {"s2", "http://b"}},
                           std::chrono::hours(2));
  Dispatcher& dispatcher = *harness.dispatcher;
  dispatcher.handleIssueComment(command(1, "/claude one"));
  dispatcher.handleIssueComment(command(2, "/claude two"));
  harness.settle();
  // One failed check is not enough to lose a slot. The second check comes 600 s later on the
  // steady clock, and only the time between them makes s1 count as lost.
  harness.transport->setIdentity("s1", Error("connection refused"));
  dispatcher.checkSlotListeners();
  harness.steady.advance(std::chrono::seconds(600));
  dispatcher.checkSlotListeners();  // s1 is lost; issue 1 waits for s2
  harness.settle();
  EXPECT_THAT(harness.commenter->writes().back(),
              HasSubstr("edit 100: **Requeued** — **s1** stopped answering; position 1 of 1"));
  // Overdue work is measured on the wall clock, since that is where the assignment time comes
  // from; moving the steady clock would not make s2 overdue.
  harness.clock.advance(std::chrono::hours(2));
  dispatcher.stopOverdueWork();  // s2 runs out of time and takes issue 1
  harness.settle();
  EXPECT_THAT(harness.commenter->writes(),
              ::testing::Contains(HasSubstr("edit 101: **Timed out** — **s2** worked")));
  EXPECT_THAT(harness.commenter->writes().back(), HasSubstr("edit 100: **Working** — **s2**"));
  EXPECT_TRUE(harness.commenter->comments().empty());
}

// Issue 2 has no request and so no status comment to edit. Its stop is answered with a plain
// comment, while the stop on issue 1 shows up as an edit of comment 100.
TEST(DispatcherStatusComments, AStopEndsTheCommentAndAStopWithoutARequestIsAPlainComment) {
  StatusDispatcher harness(std::vector<SlotConfig>{{"s1", "http://a"}});
  Dispatcher& dispatcher = *harness.dispatcher;
  dispatcher.handleIssueComment(command(1, "/claude go"));
  harness.settle();
  dispatcher.handleIssueComment(command(1, "/claude stop"));
  dispatcher.handleIssueComment(command(2, "/claude stop"));
  harness.settle();
  EXPECT_THAT(harness.commenter->writes().back(), HasSubstr("edit 100: **Stopped** by @ana"));
  EXPECT_EQ(harness.commenter->comments(),
            (std::vector<testing::PostedComment>{{"o/r", 2, "Stopping work on this issue."}}));
}

// Uses the plain harness, where status comments are off. A release with a summary adds one comment
// after the acknowledgement, a release without one adds none, and the command ids 5 and 6 get no
// reaction.
TEST(DispatcherStatusComments, WithoutTheFlagASummaryIsOnePlainCommentAndNothingReacts) {
  testing::Harness harness(std::vector<SlotConfig>{{"s1", "http://a"}});
  Dispatcher& dispatcher = *harness.dispatcher;
  dispatcher.handleIssueComment(command(1, "/claude go", 5));
  ASSERT_TRUE(dispatcher.releaseSlot("s1", "All done."));
  harness.manualTasks().runPending();
  dispatcher.handleIssueComment(command(2, "/claude go", 6));
  ASSERT_TRUE(dispatcher.releaseSlot("s1"));
  harness.manualTasks().runPending();
  EXPECT_EQ(harness.commenter->comments(),
            (std::vector<testing::PostedComment>{
                {"o/r", 1, "Picked up by **s1** — I'll get started on: go"},
                {"o/r", 1, "**s1** finished: All done."},
                {"o/r", 2, "Picked up by **s1** — I'll get started on: go"}}));
  EXPECT_TRUE(harness.commenter->writes().empty());
  EXPECT_TRUE(harness.commenter->reactions().empty());
  EXPECT_EQ(dispatcher.listSlots().slots[0].StatusCommentID, 0);
}

TEST(DispatcherStatusComments, ARestartKeepsEditingTheSameComment) {
  // Saved by a run that had written comment 100 for the request slot s1 works on.
  SavedState saved;
  saved.slots = {{"s1", kStatusBusy, 1, "o/r", testing::SteppingClock::start(), std::nullopt}};
  StatusCommentRecord working{.repo = "o/r",
                              .issue = 1,
                              .commentID = 100,
                              .stage = status_stage::kWorking,
                              .user = "ana",
                              .intent = "go",
                              .slot = "s1",
                              .since = testing::SteppingClock::start()};
  // The saved record must hold the very text that was last posted. Restoring compares against it,
  // and with any other text the first flush would make an edit although nothing had changed.
  working.postedBody = renderStatusComment(working, QueueView{{}, 1, 1});
  saved.statusComments = {working};
  StatusDispatcher after(std::vector<SlotConfig>{{"s1", "http://a"}});
  // The new fake starts out empty, so comment 100 is created by hand to give the restored record
  // something to edit. This counts as the first of the two writes expected below.
  ASSERT_EQ(after.commenter->createComment("o/r", 1, "made before the restart").value(), 100);
  after.dispatcher->restore(saved);
  after.settle();
  EXPECT_EQ(after.dispatcher->listSlots().slots[0].StatusCommentID, 100);
  // Nothing is settled between the follow-up and the release, so both come out together in one
  // edit.
  after.dispatcher->handleIssueComment(command(1, "/claude more"));
  ASSERT_TRUE(after.dispatcher->releaseSlot("s1", "ok"));
  after.settle();
  const std::vector<std::string> writes = after.commenter->writes();
  ASSERT_EQ(writes.size(), 2u);  // the restore itself changed nothing
  EXPECT_THAT(writes[1], HasSubstr("edit 100: **Finished** — **s1**"));
  EXPECT_THAT(writes[1], HasSubstr("Follow-up by @ana: more"));
}

}  // namespace
}  // namespace kelbo::dispatcher

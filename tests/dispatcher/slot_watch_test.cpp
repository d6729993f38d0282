// The periodic watch of busy slots: lost listeners, restarted listeners and time limits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <thread>

#include "dispatcher/state/sqlite_state_store.hpp"
#include "fakes.hpp"

namespace kelbo::dispatcher {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::commentEvent;
using testing::dispatchBody;
using testing::Harness;

// The full comment for slot-1 losing issue 1. It ends with the request's intent, so the tests that
// look for it have to dispatch that issue with "fix it".
const std::string kLostComment =
    "**slot-1** stopped answering — your request will go to the next free slot: fix it";
// Stands for a listener that cannot be reached. Its message is expected again, unchanged, as the
// detail of the "lost" history entry.
const Error kRefused("healthz unreachable: Get \"http://a/healthz\": connection refused");

DispatcherOptions watched(seconds lost_after, seconds max_busy = seconds(0)) {
  DispatcherOptions options;
  options.slotLostAfter = lost_after;
  options.maxBusy = max_busy;
  return options;
}

// Two slots with a loss limit of 600 seconds and a busy limit of 3600. Nothing here waits for real
// time: listener checks go by harness.steady, the busy limit goes by harness.clock, and background
// tasks stay pending until runPending().
class SlotWatch : public ::testing::Test {
 protected:
  explicit SlotWatch(std::shared_ptr<StateStore> store = nullptr)
      : harness({{"slot-1", "http://a"}, {"slot-2", "http://b"}},
                std::make_shared<testing::ManualTaskStarter>(), std::chrono::milliseconds(0),
                std::move(store), watched(seconds(600), seconds(3600))) {}

  // Reads a fresh listing on each call and returns a copy. A name that is not listed gives a
  // default slotState.
  slotState slot(const std::string& name) {
    for (const slotState& record : dispatcher().listSlots().slots) {
      if (record.Config.Name == name) return record;
    }
    return {};
  }
  // History comes newest first, so front() is the latest event.
  std::vector<std::string> kinds() {
    const Result<std::vector<HistoryEntry>> history = dispatcher().history(100);
    std::vector<std::string> kinds;
    for (const HistoryEntry& entry : *history) kinds.push_back(entry.kind);
    return kinds;
  }
  std::vector<std::string> commentBodies() {
    std::vector<std::string> bodies;
    for (const auto& comment : harness.commenter->comments()) bodies.push_back(comment.body);
    return bodies;
  }
  // slot-1 works on issue 1 and slot-2 on issue 2; then slot-1's listener stops answering.
  void bothBusyThenSlotOneGone() {
    // Both hand-outs are complete when dispatchIssue returns, without running any task. Free slots
    // are taken in order, which puts issue 1 on slot-1 and issue 2 on slot-2.
    dispatcher().dispatchIssue(commentEvent(1, "/claude fix it"), "fix it");
    dispatcher().dispatchIssue(commentEvent(2, "/claude other"), "other");
    // This has to follow the hand-outs, because a slot whose identity check fails is not given
    // work.
    harness.transport->setIdentity("slot-1", kRefused);
  }
  // Moves the time first and then checks once, so the skipped time counts as having no checks in
  // it. checkAfter(seconds(0)) is how a test records the first failure.
  void checkAfter(seconds elapsed) {
    harness.steady.advance(elapsed);
    dispatcher().checkSlotListeners();
  }
  Dispatcher& dispatcher() { return *harness.dispatcher; }

  Harness harness;
};

TEST_F(SlotWatch, ABusySlotFailingEveryCheckForTheLimitIsLostAndItsRequestQueuedFirst) {
  bothBusyThenSlotOneGone();
  dispatcher().dispatchIssue(commentEvent(3, "/claude later"), "later");  // queued
  // The count starts at the first failed check, not at the assignment. With that at 0, slot-1 is
  // still busy at 599 seconds and lost at 600.
  checkAfter(seconds(0));
  checkAfter(seconds(599));
  EXPECT_EQ(slot("slot-1").Status, "busy");
  // Failed checks below the limit start no drain, so the one task expected further down comes from
  // the loss itself.
  EXPECT_EQ(harness.manualTasks().pending(), 0u);

  checkAfter(seconds(1));
  const slotState lost = slot("slot-1");
  EXPECT_TRUE(lost.lost);
  EXPECT_EQ(lost.Status, "free");  // the listing's two statuses stay as they were
  EXPECT_EQ(lost.AssignedIssue, 0);
  const std::vector<queuedWork> queue = dispatcher().listQueue();
  // Issue 1 goes ahead of issue 3, which was already waiting, because its request had been
  // accepted earlier.
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].Evt.Issue, 1);
  EXPECT_EQ(queue[0].Intent, "fix it");
  EXPECT_EQ(kinds().front(), "lost");
  EXPECT_EQ(dispatcher().history(1)->front().detail, kRefused.message());
  EXPECT_EQ(commentBodies().back(), kLostComment);
  EXPECT_NE(dispatcher().metricsExposition({}).find("kelbo_dispatcher_lost_slots_total 1\n"),
            std::string::npos);

  // The drain finds no slot: the lost one is never offered its own request back.
  EXPECT_EQ(harness.manualTasks().runPending(), 1u);
  EXPECT_EQ(dispatcher().listQueue().size(), 2u);
  // Further failed checks change nothing and say nothing.
  checkAfter(seconds(600));
  EXPECT_EQ(std::ranges::count(commentBodies(), kLostComment), 1);

  // The next free slot takes it.
  ASSERT_TRUE(dispatcher().releaseSlot("slot-2"));
  // The release makes slot-2 free, but the queue is drained by a task that has to be run here.
  harness.manualTasks().runPending();
  EXPECT_EQ(slot("slot-2").AssignedIssue, 1);
  EXPECT_EQ(harness.transport->messagesTo("slot-2").back(), dispatchBody(1, "fix it"));
}

// The failure at 0 is wiped out by the answer at 300. The next failure, at 400, starts a new
// count, so the slot is still kept at 999 and lost at 1000.
TEST_F(SlotWatch, AnAnswerInBetweenStartsTheCountAgain) {
  bothBusyThenSlotOneGone();
  checkAfter(seconds(0));
  harness.transport->setIdentity("slot-1", success());
  checkAfter(seconds(300));
  harness.transport->setIdentity("slot-1", kRefused);
  checkAfter(seconds(100));
  checkAfter(seconds(599));
  EXPECT_FALSE(slot("slot-1").lost);
  checkAfter(seconds(1));
  EXPECT_TRUE(slot("slot-1").lost);
}

TEST_F(SlotWatch, ALostSlotThatAnswersAgainIsFreeAndMayTakeTheWorkBack) {
  bothBusyThenSlotOneGone();
  checkAfter(seconds(0));
  checkAfter(seconds(600));
  // Runs the drain that the loss started, while no slot is free. Left pending, it would be counted
  // with the one that the slot's return starts below.
  harness.manualTasks().runPending();
  ASSERT_TRUE(slot("slot-1").lost);

  harness.transport->setIdentity("slot-1", success());
  checkAfter(seconds(60));
  EXPECT_FALSE(slot("slot-1").lost);
  EXPECT_EQ(harness.manualTasks().runPending(), 1u);
  // Slot-2 is still busy with issue 2, so the returned slot-1 is the only one that can take issue
  // 1 back.
  EXPECT_EQ(slot("slot-1").AssignedIssue, 1);
  EXPECT_TRUE(dispatcher().listQueue().empty());
  EXPECT_EQ(kinds().front(), "drained");
}

TEST_F(SlotWatch, ALostSlotWhoseAgentReportsDoneIsFreeAtOnce) {
  bothBusyThenSlotOneGone();
  checkAfter(seconds(0));
  checkAfter(seconds(600));
  harness.manualTasks().runPending();

  // A release clears the lost mark without waiting for a listener check to succeed.
  ASSERT_TRUE(dispatcher().releaseSlot("slot-1"));
  EXPECT_FALSE(slot("slot-1").lost);
  EXPECT_EQ(slot("slot-1").Status, "free");
  // Its listener still does not answer: the hand-out fails, and the work waits on.
  harness.manualTasks().runPending();
  EXPECT_EQ(dispatcher().listQueue().size(), 1u);
  EXPECT_EQ(std::ranges::count(commentBodies(), kLostComment), 1);
}

// Holds a wakeup to slot-1 open on a second thread while the loss limit passes on this one. The
// two flags, guarded by the mutex, fix the order: call entered, check made, call let go.
TEST_F(SlotWatch, ASlotWithACallOnItsWayIsNotLostUntilTheCallEnds) {
  bothBusyThenSlotOneGone();
  checkAfter(seconds(0));
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool go = false;
  harness.transport->setHook([&](const testing::SlotCall& call) {
    // Other calls have to pass straight through. A healthz call from the check below would
    // otherwise block this thread, which is the one that sets go.
    if (call.kind != "wakeup" || call.slot != "slot-1") return;
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return go; });
  });
  // Issue 1 is already on slot-1, so this request is sent there as a wakeup and not queued for
  // another slot.
  std::thread follow_up(
      [&] { dispatcher().dispatchIssue(commentEvent(1, "/claude and more"), "and more"); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Without this wait the check could run before the call has begun, and slot-1 would rightly be
    // lost.
    changed.wait(lock, [&] { return entered; });
  }
  checkAfter(seconds(600));
  EXPECT_FALSE(slot("slot-1").lost);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex because the waiting hook reads it there; the hook sees the change even
    // if it starts to wait late.
    go = true;
  }
  changed.notify_all();
  follow_up.join();

  // Now 601 seconds after the first failed check. The finished call did not restart the count, so
  // the next check is enough.
  checkAfter(seconds(1));
  EXPECT_TRUE(slot("slot-1").lost);
  ASSERT_EQ(dispatcher().listQueue().size(), 1u);
  // The original request is queued again, not the follow-up that was being sent.
  EXPECT_EQ(dispatcher().listQueue()[0].Intent, "fix it");
}

TEST_F(SlotWatch, ARestartedListenerIsSentItsWorkAgainOnce) {
  harness.transport->setInstance("slot-1", "first");
  dispatcher().dispatchIssue(commentEvent(1, "/claude fix it"), "fix it");
  checkAfter(seconds(60));
  EXPECT_EQ(harness.transport->messagesTo("slot-1").size(), 1u);

  // A new instance name is how a restart shows. The first check after it sends the work again; the
  // second finds the same name and sends nothing.
  harness.transport->setInstance("slot-1", "second");
  checkAfter(seconds(60));
  checkAfter(seconds(60));
  EXPECT_EQ(harness.transport->messagesTo("slot-1"),
            (std::vector<std::string>{dispatchBody(1, "fix it"), dispatchBody(1, "fix it")}));
  EXPECT_EQ(kinds().front(), "resent");
  EXPECT_EQ(slot("slot-1").Status, "busy");
  EXPECT_FALSE(slot("slot-1").calling);
  EXPECT_NE(dispatcher().metricsExposition({}).find("kelbo_dispatcher_resent_total 1\n"),
            std::string::npos);
  EXPECT_EQ(harness.commenter->comments().size(), 1u);  // only the assignment's
}

TEST_F(SlotWatch, WorkBusyPastTheLimitIsStoppedAndTheIssueTold) {
  dispatcher().dispatchIssue(commentEvent(1, "/claude fix it"), "fix it");
  dispatcher().dispatchIssue(commentEvent(3, "/claude later"), "later");  // slot-2
  dispatcher().dispatchIssue(commentEvent(4, "/claude waits"), "waits");  // queued
  // No time has been added yet, so this call must leave the slots alone.
  dispatcher().stopOverdueWork();
  EXPECT_EQ(slot("slot-1").Status, "busy");

  // The busy time is measured on harness.clock; checkAfter moves the other clock and would have no
  // effect here.
  harness.clock.advance(seconds(3600));
  harness.transport->setPost("slot-2", Error("slot returned HTTP 503: pending list full"));
  dispatcher().stopOverdueWork();
  EXPECT_EQ(slot("slot-1").Status, "free");
  EXPECT_EQ(slot("slot-2").Status, "free");  // freed even when the stop did not arrive
  EXPECT_EQ(harness.transport->messagesTo("slot-1").back(),
            R"({"event":"stop","issue":1,"repo":"o/r"})");
  const std::vector<std::string> comments = commentBodies();
  // Slot-1 is handled before slot-2, so its comment is the last but one.
  EXPECT_EQ(comments[comments.size() - 2],
            "**slot-1** was stopped after 1 hour, the time limit for one request: fix it");
  // Newest first: slot-1's timed_out is at index 2, and slot-2's failed stop is recorded at index
  // 1, before its own timed_out at index 0.
  const std::vector<HistoryEntry> history = *dispatcher().history(3);
  EXPECT_EQ(history[0].kind, "timed_out");
  EXPECT_EQ(history[1].kind, "delivery_failed");
  EXPECT_EQ(history[2].kind, "timed_out");
  EXPECT_EQ(history[2].detail, "busy for 1 hour");
  EXPECT_NE(dispatcher().metricsExposition({}).find("kelbo_dispatcher_timed_out_total 2\n"),
            std::string::npos);
  // The freed slots let issue 4, which found both busy, leave the queue.
  harness.manualTasks().runPending();
  EXPECT_TRUE(dispatcher().listQueue().empty());
}

// Runs the fixture on a state file. The store is needed to construct the base class, before
// members of this class would exist, so directory() and open() are static.
class SlotWatchStateFile : public SlotWatch {
 protected:
  SlotWatchStateFile() : SlotWatch(open()) {}
  ~SlotWatchStateFile() override { fs::remove_all(directory()); }
  static const fs::path& directory() {
    // The initializer runs once per process, and later calls return the same path.
    static const fs::path made = [] {
      std::string pattern = (fs::temp_directory_path() / "kelbo-watch-XXXXXX").string();
      EXPECT_NE(mkdtemp(pattern.data()), nullptr);
      return fs::path(pattern);
    }();
    return made;
  }
  static std::shared_ptr<StateStore> open() {
    // The path outlives a test but the destructor removes the directory, so it may have to be made
    // again.
    fs::create_directories(directory());
    auto store = openSqliteStateStore((directory() / "state.db").string());
    EXPECT_TRUE(store) << store.error().message();
    return std::move(store).value();
  }
};

TEST_F(SlotWatchStateFile, ARestartKeepsABusySlotsWorkAndALostSlotsRequestOnce) {
  bothBusyThenSlotOneGone();
  {
    // Restarted while slot-1 is still busy: its work comes back with it.
    auto store = open();
    Harness restarted({{"slot-1", "http://a"}, {"slot-2", "http://b"}},
                      std::make_shared<testing::ManualTaskStarter>(), std::chrono::milliseconds(0),
                      store, watched(seconds(600)));
    restarted.dispatcher->restore(*store->load());
    // Each harness has its own fake transport, so the refusal set in the fixture does not reach
    // this one.
    restarted.transport->setIdentity("slot-1", kRefused);
    // Starts a new count in the restarted dispatcher; the loss follows 600 seconds after this
    // check.
    restarted.dispatcher->checkSlotListeners();
    restarted.steady.advance(seconds(600));
    restarted.dispatcher->checkSlotListeners();
    ASSERT_EQ(restarted.dispatcher->listQueue().size(), 1u);
    // This dispatcher was never sent the request, so its text must have come from the file with
    // the busy slot.
    EXPECT_EQ(restarted.dispatcher->listQueue()[0].Intent, "fix it");
  }
  auto store = open();
  Harness again({{"slot-1", "http://a"}, {"slot-2", "http://b"}},
                std::make_shared<testing::ManualTaskStarter>(), std::chrono::milliseconds(0),
                store);
  // The second restart finds slot-1 already lost. Its request must be in the queue alone, and not
  // come back with the slot as well.
  again.dispatcher->restore(*store->load());
  const std::vector<queuedWork> queue = again.dispatcher->listQueue();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].Evt.Issue, 1);
  const slotState lost = again.dispatcher->listSlots().slots[0];
  EXPECT_TRUE(lost.lost);
  EXPECT_EQ(again.dispatcher->listSlots().slots[1].AssignedIssue, 2);
}

}  // namespace
}  // namespace kelbo::dispatcher

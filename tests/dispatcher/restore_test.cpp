// Starting from saved state, and the changes a dispatcher writes through to its state file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "dispatcher/state/sqlite_state_store.hpp"
#include "fakes.hpp"

namespace kelbo::dispatcher {
namespace {

namespace fs = std::filesystem;
using testing::commentEvent;
using testing::Harness;

// The event's comment is the intent behind "/claude ", so work(7, "newer") carries issue 7, the
// comment "/claude newer" and the intent "newer". The third member keeps its default value.
queuedWork work(std::int64_t issue, const std::string& intent) {
  return {commentEvent(issue, "/claude " + intent), intent, {}};
}

// Returns a copy taken from a fresh listing, so it has to be called again after each step that may
// change the slot. An unknown name gives a default slotState instead of a failure.
slotState slotOf(Dispatcher& dispatcher, const std::string& name) {
  for (const slotState& record : dispatcher.listSlots().slots) {
    if (record.Config.Name == name) return record;
  }
  return {};
}

// Keeps the order of listQueue(), front of the queue first, so comparing the result also checks
// who is served next.
std::vector<std::int64_t> queuedIssues(Dispatcher& dispatcher) {
  std::vector<std::int64_t> issues;
  for (const queuedWork& entry : dispatcher.listQueue()) issues.push_back(entry.Evt.Issue);
  return issues;
}

TEST(Restore, AResumedHandOutTakesTheIssuesQueuedCopyAlong) {
  // Killed while a new request for queued issue 7 was on its way to the free slot-1.
  Harness harness({{"slot-1", "http://a"}, {"slot-2", "http://b"}});
  Dispatcher& dispatcher = *harness.dispatcher;
  SavedState saved;
  // The last member of a saved slot is the work that was on its way to it. The slot is still saved
  // as free with issue 0, because the hand-out had not been completed.
  saved.slots = {{"slot-1", kStatusFree, 0, "", std::nullopt, work(7, "newer")},
                 {"slot-2", kStatusFree, 0, "", std::nullopt, std::nullopt}};
  saved.queue = {work(7, "older")};

  dispatcher.restore(saved);
  harness.manualTasks().runPending();
  // A second round runs whatever the first one started. Had the older copy of issue 7 stayed
  // queued, this is where slot-2 could have picked it up.
  harness.manualTasks().runPending();

  EXPECT_EQ(slotOf(dispatcher, "slot-1").AssignedIssue, 7);
  EXPECT_EQ(slotOf(dispatcher, "slot-2").Status, "free");
  EXPECT_EQ(queuedIssues(dispatcher), std::vector<std::int64_t>{});
}

// The queued copy is the request its user was last told about ("queued"); the hand-out cut
// off by the crash was never acknowledged as assigned, or was queued earlier.
TEST(Restore, AResumedHandOutThatFailsLeavesTheIssuesQueuedCopyAlone) {
  Harness harness(std::vector<SlotConfig>{{"slot-1", "http://a"}});
  Dispatcher& dispatcher = *harness.dispatcher;
  // The post to the slot fails, so the resumed work is not accepted and the dispatcher has to
  // decide between it and the copy already queued.
  harness.transport->setPost("slot-1", Error("connection refused"));
  SavedState saved;
  saved.slots = {{"slot-1", kStatusFree, 0, "", std::nullopt, work(7, "on its way")}};
  saved.queue = {work(7, "queued")};

  dispatcher.restore(saved);
  harness.manualTasks().runPending();

  // One entry with the intent "queued" shows both halves of the rule: the failed work is neither
  // added as a second entry for issue 7 nor written over the first.
  const std::vector<queuedWork> queue = dispatcher.listQueue();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].Intent, "queued");
}

TEST(Restore, ConfiguredSlotsTakeTheirRecordsOthersAreDroppedAndWorkIsDrained) {
  Harness harness({{"slot-1", "http://a"}, {"slot-2", "http://b"}, {"slot-new", "http://c"}});
  Dispatcher& dispatcher = *harness.dispatcher;
  // An hour before the test clock starts, so a time set during restore could not pass for the
  // saved one.
  const TimePoint when = testing::SteppingClock::start() - std::chrono::hours(1);
  SavedState saved;
  // The records and the configuration overlap only in part: slot-1 and slot-2 are in both,
  // slot-old is only saved, and slot-new is only configured.
  saved.slots = {{"slot-1", kStatusBusy, 144, "o/r", when, std::nullopt},
                 {"slot-2", kStatusFree, 0, "", when, std::nullopt},
                 {"slot-old", kStatusBusy, 9, "o/x", when, std::nullopt}};
  saved.queue = {work(20, "a"), work(21, "b")};

  dispatcher.restore(saved);

  const slotState kept = slotOf(dispatcher, "slot-1");
  EXPECT_EQ(kept.Status, "busy");
  EXPECT_EQ(kept.AssignedIssue, 144);
  EXPECT_EQ(kept.AssignedAt, when);
  EXPECT_EQ(slotOf(dispatcher, "slot-new").Status, "free");
  EXPECT_EQ(dispatcher.listSlots().slots.size(), 3u);
  // The whole log is compared, so the kept slots and the new one must cause no line of their own.
  EXPECT_EQ(harness.log.lines(),
            std::vector<std::string>{"dispatcher: dropping saved slot slot-old (no longer "
                                     "configured, held issue=9 repo=o/x)"});
  // Restoring only schedules the hand-out; the queue is still complete until runPending() runs the
  // waiting task. This check therefore has to come first.
  EXPECT_EQ(queuedIssues(dispatcher), (std::vector<std::int64_t>{20, 21}));
  harness.manualTasks().runPending();
  // One round hands out one entry: 20, the front, goes to slot-2, and 21 waits on although
  // slot-new is free too.
  EXPECT_EQ(slotOf(dispatcher, "slot-2").AssignedIssue, 20);
  EXPECT_EQ(queuedIssues(dispatcher), std::vector<std::int64_t>{21});
}

// Both outcomes start from the same saved state with a new harness: pending work for issue 7 on
// the only slot, and issue 8 in the queue.
TEST(Restore, AHandOutCutShortGoesToItsSlotAgain) {
  for (const bool slot_answers : {true, false}) {
    SCOPED_TRACE(slot_answers ? "slot answers" : "slot is down");
    Harness harness(std::vector<SlotConfig>{{"slot-1", "http://a"}});
    Dispatcher& dispatcher = *harness.dispatcher;
    if (!slot_answers)
      harness.transport->setIdentity("slot-1", Error("healthz unreachable: refused"));
    SavedState saved;
    saved.slots = {{"slot-1", kStatusFree, 0, "", std::nullopt, work(7, "pending")}};
    saved.queue = {work(8, "next")};

    dispatcher.restore(saved);
    EXPECT_EQ(slotOf(dispatcher, "slot-1").AssignedIssue, 7);  // nobody else may take it
    harness.manualTasks().runPending();

    if (slot_answers) {
      // The saved work is sent once, and issue 8 stays queued because the only slot is now busy.
      EXPECT_EQ(harness.transport->messagesTo("slot-1"),
                std::vector<std::string>{testing::dispatchBody(7, "pending")});
      EXPECT_EQ(slotOf(dispatcher, "slot-1").Status, "busy");
      EXPECT_EQ(queuedIssues(dispatcher), std::vector<std::int64_t>{8});
    } else {
      // Work that could not be handed over goes to the front, ahead of issue 8, since it had
      // already been chosen before the restart.
      EXPECT_EQ(slotOf(dispatcher, "slot-1").Status, "free");
      EXPECT_EQ(queuedIssues(dispatcher), (std::vector<std::int64_t>{7, 8}));
    }
  }
}

// Gives each test a directory of its own, so a state file can be closed and opened again within a
// test without meeting another test's data.
class StateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kelbo-restore-XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why it gets the string's own buffer and
    // the path is taken from the string only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
  }
  void TearDown() override { fs::remove_all(directory); }
  // Each call opens another store on the same file, so a test can read what has been written while
  // a dispatcher still holds its own store.
  std::shared_ptr<StateStore> open() {
    auto store = openSqliteStateStore((directory / "state.db").string());
    EXPECT_TRUE(store) << store.error().message();
    return std::move(store).value();
  }

  fs::path directory;
};

TEST_F(StateFile, EveryChangeIsInTheFileBeforeTheSlotIsCalledAndAfterwards) {
  {
    // The inner scope ends this dispatcher before the file is reopened, so what follows can come
    // only from the file.
    Harness harness(std::vector<SlotConfig>{{"slot-1", "http://a"}},
                    std::make_shared<testing::ManualTaskStarter>(), std::chrono::milliseconds(0),
                    open());
    // While the slot is being called, the file already names the work on its way to it.
    std::optional<SavedState> during;
    // The hook runs in the middle of the hand-out and reads the file through a second store. Only
    // the first healthz call is recorded, so later calls cannot replace that snapshot.
    harness.transport->setHook([&](const testing::SlotCall& call) {
      if (call.kind == "healthz" && !during) during = *open()->load();
    });
    harness.dispatcher->dispatchIssue(commentEvent(1, ""), "one");
    ASSERT_TRUE(during);
    ASSERT_EQ(during->slots.size(), 1u);
    ASSERT_TRUE(during->slots[0].pending);
    EXPECT_EQ(during->slots[0].pending->Intent, "one");
    // The only slot is busy with issue 1, so 2 and 3 are queued. The second request for 2 replaces
    // the text of its entry but keeps its place, which leaves 2, 3 with "two again" in front.
    harness.dispatcher->dispatchIssue(commentEvent(2, ""), "two");
    harness.dispatcher->dispatchIssue(commentEvent(3, ""), "three");
    harness.dispatcher->dispatchIssue(commentEvent(2, ""), "two again");
  }
  auto store = open();
  Harness restarted(std::vector<SlotConfig>{{"slot-1", "http://a"}},
                    std::make_shared<testing::ManualTaskStarter>(), std::chrono::milliseconds(0),
                    store);
  restarted.dispatcher->restore(*store->load());
  const slotState slot = slotOf(*restarted.dispatcher, "slot-1");
  EXPECT_EQ(slot.Status, "busy");
  EXPECT_EQ(slot.AssignedIssue, 1);
  EXPECT_EQ(slot.AssignedAt, testing::SteppingClock::start());
  EXPECT_EQ(queuedIssues(*restarted.dispatcher), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(restarted.dispatcher->listQueue()[0].Intent, "two again");

  const Result<std::vector<HistoryEntry>> history = restarted.dispatcher->history(10);
  ASSERT_TRUE(history);
  std::vector<std::string> kinds;
  for (const HistoryEntry& entry : *history) kinds.push_back(entry.kind);
  // Newest first: the three queued requests, the repeated one for issue 2 included, and then the
  // assignment of issue 1.
  EXPECT_EQ(kinds, (std::vector<std::string>{"queued", "queued", "queued", "assigned"}));
}

}  // namespace
}  // namespace kelbo::dispatcher

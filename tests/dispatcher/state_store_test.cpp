// The SQLite state file: what a reopened file gives back, which files are refused, pruning.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "dispatcher/state/sqlite_state_store.hpp"
#include "fakes.hpp"

namespace kelbo::dispatcher {
namespace {

namespace fs = std::filesystem;
using Kind = QueueChange::Kind;

// Braced initializers are evaluated from left to right, so the comment text is built from intent
// before intent is moved into the second member.
queuedWork work(std::int64_t issue, std::string intent, std::string repo = "o/r") {
  return {
      testing::commentEvent(issue, "/claude " + intent, std::move(repo)), std::move(intent), {}};
}

// Keeps the queue's order, front first, so a comparison checks places as well as contents.
std::vector<std::int64_t> issuesOf(const std::vector<queuedWork>& queue) {
  std::vector<std::int64_t> issues;
  for (const queuedWork& entry : queue) issues.push_back(entry.Evt.Issue);
  return issues;
}

// Reads in binary mode, so two results are equal only if the files match byte for byte.
std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs SQL on a file with the plain library, as another program would.
void runSql(const fs::path& path, const char* sql) {
  sqlite3* handle = nullptr;
  // A failed ASSERT leaves only this helper. The failure is recorded, but the calling test goes
  // on.
  ASSERT_EQ(sqlite3_open(path.c_str(), &handle), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(handle, sql, nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(handle);
  sqlite3_close(handle);
}

// Names a state file in a new directory for each test without creating it, so a test can start
// from nothing or put its own file there first.
class SqliteStateStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kelbo-state-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
    file = directory / "state.db";
  }
  void TearDown() override { fs::remove_all(directory); }

  // The error is read only when the expectation fails, since the streamed message is not evaluated
  // otherwise. A failed open gives a null pointer, after the failure has been recorded.
  std::unique_ptr<StateStore> open(SqliteStoreOptions options = {}) {
    Result<std::unique_ptr<StateStore>> store =
        openSqliteStateStore(file.string(), std::move(options));
    EXPECT_TRUE(store) << store.error().message();
    return store ? std::move(store).value() : nullptr;
  }

  fs::path directory;
  fs::path file;
};

TEST_F(SqliteStateStore, ReopenedFileGivesBackSlotsQueueAndHistory) {
  const TimePoint when = testing::SteppingClock::start();
  {
    // This scope closes the store before the file is opened again, so the checks below see what
    // was written and not what an open store remembers.
    auto store = open();
    StateChanges first;
    first.slots.push_back({"slot-1", kStatusBusy, 144, "o/r", when, std::nullopt});
    first.slots.push_back({"slot-2", kStatusFree, 0, "", std::nullopt, work(7, "pending")});
    first.slots.push_back({"gone", kStatusFree, 0, "", std::nullopt, std::nullopt});
    for (std::int64_t issue : {1, 2, 3}) first.queue.push_back({Kind::kPushBack, work(issue, "q")});
    first.history.push_back({when, history_kind::kQueued, "o/r", 1, "ana", "", "q", ""});
    ASSERT_TRUE(store->commit(first));
    StateChanges second;
    second.droppedSlots.push_back("gone");
    // Changes apply in order to the queue 1, 2, 3: pushing 4 to the front gives 4, 1, 2, 3, the
    // update leaves 2 in its place, and removing 1 leaves 4, 2, 3.
    second.queue.push_back({Kind::kPushFront, work(4, "front")});
    second.queue.push_back({Kind::kUpdate, work(2, "newer")});
    // The entry was stored with the intent "q" and is removed with an empty one, so the intent
    // plays no part in finding it.
    second.queue.push_back({Kind::kRemove, work(1, "")});
    second.history.push_back({when + std::chrono::seconds(1), history_kind::kAssigned, "o/r", 144,
                              "ana", "slot-1", "go", ""});
    ASSERT_TRUE(store->commit(second));
  }
  auto store = open();
  const Result<SavedState> saved = store->load();
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->slots.size(), 2u);
  EXPECT_EQ(saved->slots[0].name, "slot-1");
  EXPECT_EQ(saved->slots[0].status, kStatusBusy);
  EXPECT_EQ(saved->slots[0].issue, 144);
  // The time includes half a second, which the file has to keep for this to be equal.
  EXPECT_EQ(saved->slots[0].assignedAt, when);
  EXPECT_FALSE(saved->slots[0].pending.has_value());
  EXPECT_FALSE(saved->slots[1].assignedAt.has_value());
  ASSERT_TRUE(saved->slots[1].pending.has_value());
  EXPECT_EQ(saved->slots[1].pending->Evt.Comment, "/claude pending");
  EXPECT_EQ(issuesOf(saved->queue), (std::vector<std::int64_t>{4, 2, 3}));
  EXPECT_EQ(saved->queue[1].Intent, "newer");
  EXPECT_EQ(saved->queue[1].Evt.Title, "Issue 2");

  const auto history = store->history(10);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 2u);
  // Newest first: the assignment is dated one second after the queued entry.
  EXPECT_EQ((*history)[0].kind, "assigned");
  EXPECT_EQ((*history)[0].slot, "slot-1");
  EXPECT_EQ((*history)[1], (HistoryEntry{when, "queued", "o/r", 1, "ana", "", "q", ""}));
  EXPECT_EQ(store->history(1)->size(), 1u);
}

TEST_F(SqliteStateStore, KeepsTheHandledCommentsAndTheSweepPosition) {
  const TimePoint position = testing::SteppingClock::start();
  {
    auto store = open();
    // A new file has no position, which must stay distinct from any real time.
    ASSERT_FALSE(store->load()->sweepPosition.has_value());
    StateChanges handled;
    // One more than is kept, and one twice: the smallest go when the file is next opened.
    for (std::int64_t id = 1; id <= static_cast<std::int64_t>(HandledComments::kMaxIds) + 1; ++id)
      handled.handledComments.push_back(id);
    handled.handledComments.push_back(7);
    ASSERT_TRUE(store->commit(handled));
    StateChanges swept;
    // Two positions five seconds apart are committed one after the other. The later one replaces
    // sweepPosition, while sweepOrigin keeps the first.
    swept.sweepPosition = position - std::chrono::seconds(5);
    ASSERT_TRUE(store->commit(swept));
    swept.sweepPosition = position;
    ASSERT_TRUE(store->commit(swept));
  }
  const Result<SavedState> saved = open()->load();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->sweepPosition, position);
  EXPECT_EQ(saved->sweepOrigin, position - std::chrono::seconds(5));
  // The ids run from 1 to kMaxIds + 1, and the repeated 7 counts once. That is one too many, so 1
  // is dropped and 2 becomes the smallest.
  ASSERT_EQ(saved->handledComments.size(), HandledComments::kMaxIds);
  EXPECT_EQ(saved->handledComments.front(), 2);
  EXPECT_EQ(saved->handledComments.back(), static_cast<std::int64_t>(HandledComments::kMaxIds) + 1);
}

TEST_F(SqliteStateStore, KeepsEachIssuesStatusCommentUntilItIsDropped) {
  const TimePoint when = testing::SteppingClock::start();
  const StatusCommentRecord full{.repo = "o/r",
                                 .issue = 7,
                                 .commentID = 41,
                                 .stage = "finished",
                                 .user = "ana",
                                 .intent = "go",
                                 .slot = "s1",
                                 .since = when,
                                 .ended = when + std::chrono::seconds(5),
                                 .lines = {"01:02 one", "01:03 two"},
                                 .summary = "line one\nline two",
                                 .endedBy = "@bo",
                                 .postedBody = "**Finished**"};
  // Leaves the remaining fields at their defaults, to check that unset ones come back unset.
  StatusCommentRecord bare{.repo = "o/r", .issue = 8, .commentID = 42, .stage = "queued"};
  {
    auto store = open();
    StateChanges first;
    first.statusComments = {bare, bare, full};  // a later record replaces the issue's earlier one
    // Gives the first of two records for issue 8 another comment id, so the final comparison shows
    // which one was kept.
    first.statusComments[0].commentID = 1;
    ASSERT_TRUE(store->commit(first));
    StateChanges second;
    // A record is dropped by repository and issue. The third commit then stores issue 7 again,
    // which must work after a drop.
    second.droppedStatusComments.push_back({"o/r", 7});
    ASSERT_TRUE(store->commit(second));
    StateChanges third;
    third.statusComments = {full};
    ASSERT_TRUE(store->commit(third));
  }
  const Result<SavedState> saved = open()->load();
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->statusComments.size(), 2u);
  // Issue 7 comes before issue 8 although it was stored last.
  EXPECT_EQ(saved->statusComments[0], full);
  EXPECT_EQ(saved->statusComments[1], bare);
}

// Each case makes a file that must be refused, and compares its bytes before and after the
// attempt: opening may not migrate, repair or replace what it cannot use.
TEST_F(SqliteStateStore, RefusedFilesAreLeftAsTheyWere) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string message;
  };
  const Case cases[] = {
      {"newer schema", [](const fs::path& path) { runSql(path, "PRAGMA user_version = 99"); },
       concat("written by a newer kelbo (schema version 99, this one reads up to ",
              kStateSchemaVersion, ")")},
      {"not a database",
       [](const fs::path& path) { std::ofstream(path) << std::string(4096, 'x'); },
       "file is not a database"},
      {"damaged page",
       [](const fs::path& path) {
         runSql(path,
                "PRAGMA page_size = 4096; CREATE TABLE t (a TEXT);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
                " INSERT INTO t SELECT printf('row %d', i) FROM n;");
         // Opening for both reading and writing keeps the existing content; an output stream alone
         // would empty the file.
         std::fstream damage(path, std::ios::in | std::ios::out | std::ios::binary);
         // With pages of 4096 bytes, page 2 starts at byte 4096. The 64 bytes written cover 4104
         // to 4167, so page 1 with the file header stays intact and only a check of the pages can
         // find the damage.
         damage.seekp(4096 + 8);
         damage << std::string(64, '\xff');
       },
       "file is damaged: *** in database main *** On tree page 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's file, so each one is made from nothing.
    fs::remove(file);
    c.make(file);
    const std::string before = contentsOf(file);
    const auto store = openSqliteStateStore(file.string());
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().message().find("opening state file " + file.string() + ": "),
              std::string::npos);
    EXPECT_NE(store.error().message().find(c.message), std::string::npos)
        << store.error().message();
    EXPECT_EQ(contentsOf(file), before);
  }
  // A path that names a directory must also end in an error with the same opening words.
  const auto directory_store = openSqliteStateStore(directory.string());
  ASSERT_FALSE(directory_store);
  EXPECT_NE(directory_store.error().message().find("opening state file"), std::string::npos);
}

TEST_F(SqliteStateStore, MigratesAnEmptyFileAndPrunesOldHistory) {
  const TimePoint now = testing::SteppingClock::start();
  SqliteStoreOptions options;
  options.keepHistory = std::chrono::hours(24);
  // A fixed time makes the ages exact: with 24 hours kept, the entry of 25 hours is too old and
  // the one of 23 hours is not.
  options.now = [now] { return now; };
  {
    auto store = open(options);
    StateChanges changes;
    changes.history.push_back({now - std::chrono::hours(25), "freed", "", 0, "", "a", "", ""});
    changes.history.push_back({now - std::chrono::hours(23), "freed", "", 0, "", "b", "", ""});
    ASSERT_TRUE(store->commit(changes));
    // Both entries are still there after the commit. The old one goes when the file is next
    // opened.
    ASSERT_EQ(store->history(10)->size(), 2u);
  }
  auto store = open(options);
  const auto history = store->history(10);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].slot, "b");
}

TEST(MemoryStateStore, KeepsTheNewestThousandEntries) {
  MemoryStateStore store;
  // Entries 0 to 1004 are five more than are kept, so 0 to 4 go and 5 is the oldest left. They
  // share one time, so the order here is that of the commits.
  for (int n = 0; n < 1005; ++n) {
    StateChanges changes;
    changes.history.push_back({TimePoint(), "freed", "", 0, "", std::to_string(n), "", ""});
    ASSERT_TRUE(store.commit(changes));
  }
  const auto all = store.history(kMaxHistoryLimit);
  ASSERT_EQ(all->size(), 1000u);
  EXPECT_EQ(all->front().slot, "1004");
  EXPECT_EQ(all->back().slot, "5");
}

// A query without a limit gives 100. An empty optional means the query is refused: out of range,
// signed, empty, followed by other characters, or too large for an int.
TEST(HistoryLimit, AcceptsOneToAThousand) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"", 100},        {"limit=1", 1},     {"limit=1000", 1000}, {"a=b&limit=7", 7},
      {"limit=0", {}},  {"limit=1001", {}}, {"limit=-1", {}},     {"limit=", {}},
      {"limit=5x", {}}, {"limit=+5", {}},   {"limit", {}},        {"limit=99999999999", {}},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(historyLimitOf(query), expected) << query;
  }
}

TEST(HistoryListing, LeavesOutFieldsThatDoNotApply) {
  const TimePoint when = testing::SteppingClock::start();
  EXPECT_EQ(
      encodeHistory({{when, "freed", "", 0, "", "slot-1", "", ""},
                     {when, "command", "o/r", 5, "ana", "", "fix <it>", "stop"}}),
      R"([{"time":"2026-12-17T01:02:03.5Z","kind":"freed","slot":"slot-1"},)"
      R"({"time":"2026-12-17T01:02:03.5Z","kind":"command","repo":"o/r","issue":5,"user":"ana","intent":"fix \u003cit\u003e","detail":"stop"}])");
}

}  // namespace
}  // namespace kelbo::dispatcher

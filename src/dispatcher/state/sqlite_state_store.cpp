/*
 * Keeps the dispatcher's slots, queue, history, status comments and catch-up progress in one
 * SQLite file. Opening follows a fixed order: the file is checked with reads only, switched to a
 * write-ahead log and upgraded one schema version at a time, and only then are the statements
 * prepared, since they name columns the upgrades add. A commit applies its StateChanges inside one
 * transaction, and load turns the tables back into a SavedState. Calls share one connection and
 * one set of prepared statements, whose cursors and bindings are state too, so a mutex lets in one
 * call at a time.
 */
#include "dispatcher/state/sqlite_state_store.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "base/text.hpp"
#include "storage/sqlite_database.hpp"
#include "wire/messages.hpp"

namespace kelbo::dispatcher {
namespace {

using storage::SqliteDatabase;
using storage::SqliteStatement;

// migrations[n] takes a file from schema version n to n + 1.
constexpr std::array<const char*, kStateSchemaVersion> kMigrations = {
    "CREATE TABLE slots (name TEXT PRIMARY KEY, status TEXT NOT NULL, issue INTEGER NOT NULL,"
    "  repo TEXT NOT NULL, assigned_at INTEGER, pending_event TEXT, pending_intent TEXT);"
    "CREATE TABLE queue (position INTEGER PRIMARY KEY, repo TEXT NOT NULL,"
    "  issue INTEGER NOT NULL, event TEXT NOT NULL, intent TEXT NOT NULL);"
    "CREATE INDEX queue_by_issue ON queue (repo, issue);"
    "CREATE TABLE history (id INTEGER PRIMARY KEY, time INTEGER NOT NULL, kind TEXT NOT NULL,"
    "  repo TEXT NOT NULL, issue INTEGER NOT NULL, user TEXT NOT NULL, slot TEXT NOT NULL,"
    "  intent TEXT NOT NULL, detail TEXT NOT NULL);"
    "CREATE INDEX history_by_time ON history (time);",
    // The catch-up sweep: the comments handled, and the one row of how far it has read.
    "CREATE TABLE handled_comments (id INTEGER PRIMARY KEY);"
    "CREATE TABLE sweep (only INTEGER PRIMARY KEY CHECK (only = 1), position INTEGER NOT NULL,"
    "  origin INTEGER NOT NULL);",
    // The request each busy slot works on, so that a lost slot's work can be queued again
    // and a restarted listener be sent it again after a restart of the dispatcher too.
    "ALTER TABLE slots ADD COLUMN work_event TEXT;"
    "ALTER TABLE slots ADD COLUMN work_intent TEXT;",
    // Which comment shows each request's status, and what it shows.
    "CREATE TABLE status_comments (repo TEXT NOT NULL, issue INTEGER NOT NULL,"
    "  comment_id INTEGER NOT NULL, stage TEXT NOT NULL, user TEXT NOT NULL,"
    "  intent TEXT NOT NULL, slot TEXT NOT NULL, since INTEGER, ended INTEGER,"
    "  lines TEXT NOT NULL, summary TEXT NOT NULL, ended_by TEXT NOT NULL,"
    "  posted_body TEXT NOT NULL, PRIMARY KEY (repo, issue));",
};

// Pruning runs at open and then after this many new history rows.
constexpr int kPruneEvery = 1000;
// How long SQLite waits for a lock that another connection holds before a statement fails. A
// commit waits with the store's mutex held, so other callers wait with it.
constexpr int kBusyTimeoutMilliseconds = 5000;

using Clock = std::chrono::system_clock;

// Times are saved as 64-bit counts of nanoseconds since the epoch, which reach from 1677 to 2262;
// a time outside that range would overflow.
std::int64_t nanosecondsOf(TimePoint time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// Undoes nanosecondsOf. The cast cuts off what is finer than a tick of the system clock, which
// loses nothing for a count that came from that clock.
TimePoint timeOf(std::int64_t nanoseconds) {
  return TimePoint(
      std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds)));
}

// A missing time stays missing, and load tests the column with isNull before it calls timeOf; a 0
// in its place would read back as the epoch.
std::optional<std::int64_t> nanosecondsOf(const std::optional<TimePoint>& time) {
  if (!time) return std::nullopt;
  return nanosecondsOf(*time);
}

// Compiled once for an opened store and then reused, so a statement that was read from has to be
// reset before its next use. The pointers are null until prepareAll has filled them.
struct Statements {
  std::unique_ptr<SqliteStatement> begin, commit, rollback;
  std::unique_ptr<SqliteStatement> upsertSlot, deleteSlot;
  std::unique_ptr<SqliteStatement> pushBack, pushFront, updateQueued, removeQueued;
  std::unique_ptr<SqliteStatement> addHistory, readHistory, pruneHistory;
  std::unique_ptr<SqliteStatement> readSlots, readQueue;
  std::unique_ptr<SqliteStatement> addHandled, readHandled, pruneHandled, savePosition,
      readPosition;
  std::unique_ptr<SqliteStatement> upsertStatusComment, deleteStatusComment, readStatusComments;
};

// Needs the finished schema, because SQLite resolves table and column names while preparing. The
// queue is ordered by position alone: a push to the back takes the highest plus 1, a push to the
// front the lowest minus 1. An empty queue that gets two entries at the back and then one at the
// front holds positions 1, 2 and 0. Updates and removals pick the lowest position with the given
// repository and issue, the entry nearest the front.
Status prepareAll(SqliteDatabase& database, Statements& statements) {
  // Parameter numbers and result columns in this SQL have to match the bind calls and column
  // indexes in the store's methods; the compiler cannot tell when they drift apart.
  const std::pair<std::unique_ptr<SqliteStatement>*, const char*> table[] = {
      {&statements.begin, "BEGIN IMMEDIATE"},
      {&statements.commit, "COMMIT"},
      {&statements.rollback, "ROLLBACK"},
      {&statements.upsertSlot,
       "INSERT OR REPLACE INTO slots (name, status, issue, repo, assigned_at, pending_event,"
       " pending_intent, work_event, work_intent) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"},
      {&statements.deleteSlot, "DELETE FROM slots WHERE name = ?"},
      {&statements.pushBack,
       "INSERT INTO queue (position, repo, issue, event, intent)"
       " VALUES ((SELECT coalesce(max(position), 0) + 1 FROM queue), ?, ?, ?, ?)"},
      {&statements.pushFront,
       "INSERT INTO queue (position, repo, issue, event, intent)"
       " VALUES ((SELECT coalesce(min(position), 0) - 1 FROM queue), ?, ?, ?, ?)"},
      {&statements.updateQueued,
       "UPDATE queue SET event = ?3, intent = ?4 WHERE position ="
       " (SELECT min(position) FROM queue WHERE repo = ?1 AND issue = ?2)"},
      {&statements.removeQueued,
       "DELETE FROM queue WHERE position ="
       " (SELECT min(position) FROM queue WHERE repo = ? AND issue = ?)"},
      {&statements.addHistory,
       "INSERT INTO history (time, kind, repo, issue, user, slot, intent, detail)"
       " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"},
      {&statements.readHistory,
       "SELECT time, kind, repo, issue, user, slot, intent, detail FROM history"
       " ORDER BY id DESC LIMIT ?"},
      {&statements.pruneHistory, "DELETE FROM history WHERE time < ?"},
      {&statements.readSlots,
       "SELECT name, status, issue, repo, assigned_at, pending_event, pending_intent,"
       " work_event, work_intent FROM slots"},
      {&statements.readQueue, "SELECT event, intent FROM queue ORDER BY position"},
      {&statements.addHandled, "INSERT OR IGNORE INTO handled_comments (id) VALUES (?)"},
      {&statements.readHandled, "SELECT id FROM handled_comments ORDER BY id"},
      {&statements.pruneHandled,
       "DELETE FROM handled_comments WHERE id <= (SELECT id FROM handled_comments"
       " ORDER BY id DESC LIMIT 1 OFFSET ?)"},
      // The origin is the first position ever saved.
      {&statements.savePosition,
       "INSERT OR REPLACE INTO sweep (only, position, origin)"
       " VALUES (1, ?1, coalesce((SELECT origin FROM sweep WHERE only = 1), ?1))"},
      {&statements.readPosition, "SELECT position, origin FROM sweep"},
      {&statements.upsertStatusComment,
       "INSERT OR REPLACE INTO status_comments (repo, issue, comment_id, stage, user, intent,"
       " slot, since, ended, lines, summary, ended_by, posted_body)"
       " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"},
      {&statements.deleteStatusComment, "DELETE FROM status_comments WHERE repo = ? AND issue = ?"},
      {&statements.readStatusComments,
       "SELECT repo, issue, comment_id, stage, user, intent, slot, since, ended, lines, summary,"
       " ended_by, posted_body FROM status_comments ORDER BY repo, issue"},
  };
  for (const auto& [target, sql] : table) {
    Result<std::unique_ptr<SqliteStatement>> prepared = database.prepare(sql);
    // Leaves the later statements null, so a caller that gets an error must drop the whole set.
    if (!prepared) return std::move(prepared).error();
    *target = std::move(prepared).value();
  }
  return success();
}

// A status comment's lines are single lines, so a line break can join them.
std::string joinLines(const std::vector<std::string>& lines) {
  // The separator goes in only once something has been joined, which counts on lines not being
  // empty. The lines that the status comments add start with a time or with fixed words, so they
  // meet this.
  std::string joined;
  for (const std::string& line : lines) joined += (joined.empty() ? "" : "\n") + line;
  return joined;
}

// Undoes joinLines. No text means no lines rather than one empty line, hence the early return.
std::vector<std::string> splitLines(const std::string& joined) {
  std::vector<std::string> lines;
  if (joined.empty()) return lines;
  std::size_t start = 0;
  for (std::size_t end = joined.find('\n'); end != std::string::npos;
       start = end + 1, end = joined.find('\n', start)) {
    lines.push_back(joined.substr(start, end - start));
  }
  // What follows the last break has no break after it, so the loop leaves it over. For "a\nb" the
  // loop takes "a" and this takes "b".
  lines.push_back(joined.substr(start));
  return lines;
}

// Rebuilds work from its two columns, the event as JSON and the intent as plain text; the last
// member of queuedWork is not saved and comes back empty. On an unreadable event load gives up
// instead of skipping the row, so saved work is not dropped unnoticed.
Result<queuedWork> workOf(const std::string& event_json, std::string intent) {
  Result<wire::wakeupEvent> event = wire::decodeWakeupEvent(event_json);
  if (!event) return Error("unreadable saved event");
  return queuedWork{std::move(event).value(), std::move(intent), {}};
}

// mutex_ guards the statements and the prune counter. The public methods take it and the private
// ones count on it being held; one thread cannot lock a std::mutex twice, which is why commit
// calls pruneLocked and not prune.
class SqliteStateStore final : public StateStore {
 public:
  SqliteStateStore(std::unique_ptr<SqliteDatabase> database, Statements statements,
                   SqliteStoreOptions options)
      : database_(std::move(database)),
        statements_(std::move(statements)),
        options_(std::move(options)) {}

  // Reads table after table and gives up at the first error. Each loop is followed by a reset, on
  // failure too, since a statement left in the middle of its rows keeps a read transaction open.
  // Slots come in no fixed order, as their query has no ORDER BY.
  Result<SavedState> load() override {
    std::lock_guard<std::mutex> guard(mutex_);
    SavedState saved;
    SqliteStatement& slots = *statements_.readSlots;
    Result<bool> row = slots.step();
    // A step has three outcomes: true for a row, false for the end, an error for a failure. The
    // loop ends on the last two, so the error is looked at only after the reset.
    for (; row && *row; row = slots.step()) {
      SlotRecord record{slots.text(0), slots.text(1), slots.integer(2), slots.text(3), {}, {}, {}};
      if (!slots.isNull(4)) record.assignedAt = timeOf(slots.integer(4));
      // The event column alone tells whether there is pending work; the same goes for the current
      // work in columns 7 and 8.
      if (!slots.isNull(5)) {
        Result<queuedWork> pending = workOf(slots.text(5), slots.text(6));
        if (!pending) return failLoad(slots, pending.error());
        record.pending = std::move(pending).value();
      }
      if (!slots.isNull(7)) {
        Result<queuedWork> work = workOf(slots.text(7), slots.text(8));
        if (!work) return failLoad(slots, work.error());
        record.work = std::move(work).value();
      }
      saved.slots.push_back(std::move(record));
    }
    slots.reset();
    if (!row) return std::move(row).error();

    SqliteStatement& queue = *statements_.readQueue;
    for (row = queue.step(); row && *row; row = queue.step()) {
      Result<queuedWork> work = workOf(queue.text(0), queue.text(1));
      if (!work) return failLoad(queue, work.error());
      saved.queue.push_back(std::move(work).value());
    }
    queue.reset();
    if (!row) return std::move(row).error();
    if (Status read = loadCatchUp(saved); !read) return std::move(read).error();

    SqliteStatement& comments = *statements_.readStatusComments;
    for (row = comments.step(); row && *row; row = comments.step()) {
      // The numbers follow the SELECT list. Columns 7 and 8 are left out here because they may be
      // NULL.
      StatusCommentRecord record{.repo = comments.text(0),
                                 .issue = comments.integer(1),
                                 .commentID = comments.integer(2),
                                 .stage = comments.text(3),
                                 .user = comments.text(4),
                                 .intent = comments.text(5),
                                 .slot = comments.text(6),
                                 .lines = splitLines(comments.text(9)),
                                 .summary = comments.text(10),
                                 .endedBy = comments.text(11),
                                 .postedBody = comments.text(12)};
      if (!comments.isNull(7)) record.since = timeOf(comments.integer(7));
      if (!comments.isNull(8)) record.ended = timeOf(comments.integer(8));
      saved.statusComments.push_back(std::move(record));
    }
    comments.reset();
    if (!row) return std::move(row).error();
    return saved;
  }

  // BEGIN IMMEDIATE takes SQLite's write lock at once, so a wait for another writer comes before
  // the first change and not between two of them. An empty set of changes returns without touching
  // the mutex or the file.
  Status commit(const StateChanges& changes) override {
    if (changes.empty()) return success();
    std::lock_guard<std::mutex> guard(mutex_);
    if (Status begun = statements_.begin->run(); !begun) return begun;
    Status applied = apply(changes);
    if (applied) applied = statements_.commit->run();
    // A COMMIT that fails can leave the transaction open, so it is rolled back like a failed
    // change; otherwise the next BEGIN would fail. The rollback's own result is dropped in favour
    // of the first error.
    if (!applied) {
      (void)statements_.rollback->run();
      return applied;
    }
    // Counted only once the rows are committed. From 998, a commit with 3 entries makes 1001,
    // which prunes and starts again at 0.
    historySincePrune_ += static_cast<int>(changes.history.size());
    if (historySincePrune_ >= kPruneEvery) {
      historySincePrune_ = 0;
      return pruneLocked();
    }
    return success();
  }

  // Newest means last inserted: the query orders by id, not by the time in the entry.
  Result<std::vector<HistoryEntry>> history(int limit) override {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<HistoryEntry> entries;
    SqliteStatement& read = *statements_.readHistory;
    read.bind(1, std::int64_t{limit});
    Result<bool> row = read.step();
    for (; row && *row; row = read.step()) {
      entries.push_back({timeOf(read.integer(0)), read.text(1), read.text(2), read.integer(3),
                         read.text(4), read.text(5), read.text(6), read.text(7)});
    }
    read.reset();
    if (!row) return std::move(row).error();
    return entries;
  }

  Status prune() {
    std::lock_guard<std::mutex> guard(mutex_);
    return pruneLocked();
  }

 private:
  // Called by load with the mutex held. The sweep table's key can only be 1, so it has at most one
  // row and a single step reads it.
  Status loadCatchUp(SavedState& saved) {
    SqliteStatement& handled = *statements_.readHandled;
    Result<bool> row = handled.step();
    for (; row && *row; row = handled.step()) saved.handledComments.push_back(handled.integer(0));
    handled.reset();
    if (!row) return std::move(row).error();
    SqliteStatement& position = *statements_.readPosition;
    row = position.step();
    if (row && *row) {
      saved.sweepPosition = timeOf(position.integer(0));
      saved.sweepOrigin = timeOf(position.integer(1));
    }
    position.reset();
    if (!row) return std::move(row).error();
    return success();
  }

  Status applyCatchUp(const StateChanges& changes) {
    // The insert ignores an id that is already there, so recording a comment twice changes
    // nothing.
    for (const std::int64_t id : changes.handledComments) {
      if (Status added = statements_.addHandled->bind(1, id).run(); !added) return added;
    }
    // Saving 100 and later 250 leaves position 250 and origin 100: the statement takes the origin
    // from the old row and falls back to the new position only when there is no row.
    if (changes.sweepPosition) {
      return statements_.savePosition->bind(1, nanosecondsOf(*changes.sweepPosition)).run();
    }
    return success();
  }

  // For a row that was read but cannot be decoded: its statement is still in the middle of its
  // rows and has to be reset before load returns.
  static Error failLoad(SqliteStatement& statement, const Error& cause) {
    statement.reset();
    return cause;
  }

  // Needs the mutex held. With now at day 100 and 30 days kept, the cutoff is day 70: entries from
  // before it go, one exactly at it stays.
  Status pruneLocked() {
    const TimePoint cutoff = options_.now() - options_.keepHistory;
    KELBO_TRY(statements_.pruneHistory->bind(1, nanosecondsOf(cutoff)).run());
    // The offset skips the highest kMaxIds ids and lands on the next, which goes together with the
    // lower ones. With a limit of 2 and ids 5, 7, 9 and 12 it lands on 7, so 5 and 7 go. With no
    // more ids than the limit the subquery gives NULL, and nothing is deleted.
    return statements_.pruneHandled->bind(1, static_cast<std::int64_t>(HandledComments::kMaxIds))
        .run();
  }

  // Runs inside the transaction that commit has begun and returns at the first error, so that
  // commit can roll back. Saves come before drops, so a slot or a status comment found in both
  // lists ends up dropped.
  Status apply(const StateChanges& changes) {
    for (const SlotRecord& slot : changes.slots) {
      if (Status saved = saveSlot(slot); !saved) return saved;
    }
    for (const std::string& name : changes.droppedSlots) {
      if (Status dropped = statements_.deleteSlot->bind(1, name).run(); !dropped) return dropped;
    }
    // The order of the list matters, since each change works on the positions that the earlier
    // ones left.
    for (const QueueChange& change : changes.queue) {
      if (Status saved = saveQueueChange(change); !saved) return saved;
    }
    for (const StatusCommentRecord& comment : changes.statusComments) {
      if (Status saved = saveStatusComment(comment); !saved) return saved;
    }
    for (const auto& [repo, issue] : changes.droppedStatusComments) {
      if (Status dropped = statements_.deleteStatusComment->bind(1, repo).bind(2, issue).run();
          !dropped)
        return dropped;
    }
    for (const HistoryEntry& entry : changes.history) {
      SqliteStatement& add = *statements_.addHistory;
      add.bind(1, nanosecondsOf(entry.time)).bind(2, entry.kind).bind(3, entry.repo);
      add.bind(4, entry.issue).bind(5, entry.user).bind(6, entry.slot).bind(7, entry.intent);
      if (Status added = add.bind(8, entry.detail).run(); !added) return added;
    }
    return applyCatchUp(changes);
  }

  // Replaces the slot's whole row, so the record has to be complete and not just hold what
  // changed.
  Status saveSlot(const SlotRecord& slot) {
    SqliteStatement& upsert = *statements_.upsertSlot;
    upsert.bind(1, slot.name).bind(2, slot.status).bind(3, slot.issue).bind(4, slot.repo);
    upsert.bind(5, nanosecondsOf(slot.assignedAt));
    if (slot.pending) {
      upsert.bind(6, wire::encodeWakeupEvent(slot.pending->Evt)).bind(7, slot.pending->Intent);
    }
    if (slot.work) {
      upsert.bind(8, wire::encodeWakeupEvent(slot.work->Evt)).bind(9, slot.work->Intent);
    }
    return upsert.run();
  }

  // The row is keyed by repository and issue, so a newer request's record takes the place of the
  // earlier one's. The posted text is saved too, so that after a restart StatusComments::flush can
  // tell whether the comment is up to date.
  Status saveStatusComment(const StatusCommentRecord& comment) {
    SqliteStatement& upsert = *statements_.upsertStatusComment;
    upsert.bind(1, comment.repo).bind(2, comment.issue).bind(3, comment.commentID);
    upsert.bind(4, comment.stage).bind(5, comment.user).bind(6, comment.intent);
    upsert.bind(7, comment.slot).bind(8, nanosecondsOf(comment.since));
    upsert.bind(9, nanosecondsOf(comment.ended)).bind(10, joinLines(comment.lines));
    upsert.bind(11, comment.summary).bind(12, comment.endedBy);
    return upsert.bind(13, comment.postedBody).run();
  }

  // Repository and issue have columns of their own beside the encoded event, because updates and
  // removals search by them.
  Status saveQueueChange(const QueueChange& change) {
    const wire::wakeupEvent& event = change.work.Evt;
    switch (change.kind) {
      case QueueChange::Kind::kPushBack:
      case QueueChange::Kind::kPushFront: {
        SqliteStatement& insert = change.kind == QueueChange::Kind::kPushBack
                                      ? *statements_.pushBack
                                      : *statements_.pushFront;
        insert.bind(1, event.Repo).bind(2, event.Issue);
        return insert.bind(3, wire::encodeWakeupEvent(event)).bind(4, change.work.Intent).run();
      }
      // The entry keeps its place in the queue. If the issue is not queued, no row matches and
      // nothing changes.
      case QueueChange::Kind::kUpdate:
        return statements_.updateQueued->bind(1, event.Repo)
            .bind(2, event.Issue)
            .bind(3, wire::encodeWakeupEvent(event))
            .bind(4, change.work.Intent)
            .run();
      // Takes out one entry, even if the issue is queued more than once.
      case QueueChange::Kind::kRemove:
        return statements_.removeQueued->bind(1, event.Repo).bind(2, event.Issue).run();
    }
    // Reached only with a value outside the enum, as the cases above all return.
    return success();
  }

  std::mutex mutex_;
  std::unique_ptr<SqliteDatabase> database_;
  Statements statements_;  // after the connection, so that they are finalized before it closes
  SqliteStoreOptions options_;
  int historySincePrune_ = 0;
};

// SQLite keeps user_version in the file header for the application's own use. It is 0 in a new
// file, which therefore runs through all the migrations.
Result<int> readVersion(SqliteDatabase& database) {
  Result<std::string> version = database.queryText("PRAGMA user_version");
  if (!version) return std::move(version).error();
  return std::stoi(*version);
}

// Reads only: a damaged file or one from a later version must stay exactly as it is.
Result<int> checkFile(SqliteDatabase& database) {
  Result<int> version = readVersion(database);
  if (!version) return version;
  // Answers "ok" or a list of problems. Unlike integrity_check it does not compare indexes with
  // their tables, which makes it faster.
  Result<std::string> check = database.queryText("PRAGMA quick_check");
  if (!check) return std::move(check).error();
  if (*check != "ok") {
    std::string report = *check;
    std::replace(report.begin(), report.end(), '\n', ' ');
    return Error("file is damaged: " + report);
  }
  if (*version > kStateSchemaVersion) {
    return Error(concat("written by a newer kelbo (schema version ", std::int64_t{*version},
                        ", this one reads up to ", std::int64_t{kStateSchemaVersion}, ")"));
  }
  return version;
}

// Each step shares a transaction with its new version number, so a step is never applied without
// being counted. A file at version 2 runs kMigrations[2] and becomes 3, then kMigrations[3] and
// becomes 4. If the second step fails, the file stays at 3 and the next open goes on from there.
Status migrate(SqliteDatabase& database, int from) {
  for (int version = from; version < kStateSchemaVersion; ++version) {
    const std::string step =
        concat("BEGIN IMMEDIATE;", kMigrations.at(static_cast<std::size_t>(version)),
               "PRAGMA user_version = ", std::int64_t{version + 1}, ";COMMIT;");
    // A script that fails halfway leaves its transaction open. The rollback's result is ignored,
    // since there is nothing to undo when BEGIN itself was what failed.
    if (Status ran = database.runAll(step); !ran) {
      (void)database.runAll("ROLLBACK");
      return wrapError(concat("upgrading schema to version ", std::int64_t{version + 1}),
                       ran.error());
    }
  }
  return success();
}

Result<std::unique_ptr<StateStore>> openChecked(const std::string& path,
                                                SqliteStoreOptions options) {
  Result<std::unique_ptr<SqliteDatabase>> opened = SqliteDatabase::open(path);
  if (!opened) return std::move(opened).error();
  SqliteDatabase& database = **opened;
  database.setBusyTimeout(kBusyTimeoutMilliseconds);
  // Has to come before the journal mode is set: switching to WAL writes to the file, and a refused
  // file must not change.
  Result<int> version = checkFile(database);
  if (!version) return std::move(version).error();
  // WAL keeps readers and the writer apart; NORMAL syncs at checkpoints only, which keeps
  // every commit across a crash of the process (not across a power cut) at a fraction of the
  // cost of a sync per commit.
  Result<std::string> journal = database.queryText("PRAGMA journal_mode = WAL");
  if (!journal) return std::move(journal).error();
  // When SQLite cannot switch, it answers with the mode still in force instead of an error; an
  // in-memory database answers "memory".
  if (*journal != "wal")
    return Error("cannot use a write-ahead log (journal mode " + *journal + ")");
  if (Status synced = database.runAll("PRAGMA synchronous = NORMAL"); !synced)
    return synced.error();
  if (Status migrated = migrate(database, *version); !migrated) return migrated.error();
  // Declared after the connection, so that on an early return the statements are destroyed first.
  Statements statements;
  if (Status prepared = prepareAll(database, statements); !prepared) return prepared.error();
  auto store = std::make_unique<SqliteStateStore>(std::move(opened).value(), std::move(statements),
                                                  std::move(options));
  // Entries may have grown too old while no dispatcher was running, and the store's counter only
  // sees rows added from now on.
  if (Status pruned = store->prune(); !pruned) return wrapError("pruning history", pruned.error());
  return std::unique_ptr<StateStore>(std::move(store));
}

}  // namespace

Result<std::unique_ptr<StateStore>> openSqliteStateStore(const std::string& path,
                                                         SqliteStoreOptions options) {
  Result<std::unique_ptr<StateStore>> store = openChecked(path, std::move(options));
  // Adds the path once for all errors from openChecked, whose own messages do not name the file.
  if (!store) return wrapError("opening state file " + path, store.error());
  return store;
}

}  // namespace kelbo::dispatcher

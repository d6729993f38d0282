/*
 * Keeps registrations, waiting events and seen delivery ids in a SQLite file. Opening checks or
 * creates the tables, sets the log mode, prunes old delivery ids and prepares the statements, in
 * that order, and only then builds the journal. From there each call takes one mutex and runs
 * prepared statements on the single shared connection. A delivery and its outbox entries are
 * written in one transaction, so a restart finds both or neither.
 */
#include <chrono>
#include <mutex>

#include "base/text.hpp"
#include "relay/relay_state.hpp"
#include "storage/sqlite_database.hpp"

namespace kelbo::relay {
namespace {

using storage::SqliteDatabase;
using storage::SqliteStatement;

// Marks a file as the relay's, so that another program's database is never taken for one.
constexpr const char* kApplicationId = "1802661241";  // "krly"
// How long a statement waits for a lock that another connection holds before it fails, here 5
// seconds.
constexpr int kBusyTimeoutMilliseconds = 5000;
// Delivery ids are remembered this long: Forgejo never sends one twice on its own.
constexpr auto kDeliveryIdsKept = std::chrono::hours(24);

// All in one transaction, including the application id, so an interrupted creation leaves an empty
// file that the next start can fill, not a half-made one. AUTOINCREMENT never reuses a seq, so a
// registration removed and added again goes to the end. The outbox ids come from the relay and are
// not generated here.
constexpr const char* kSchema = R"sql(
BEGIN IMMEDIATE;
CREATE TABLE registrations(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  repo TEXT NOT NULL, issue INTEGER NOT NULL, branch TEXT NOT NULL, url TEXT NOT NULL,
  UNIQUE(repo, issue, branch, url));
CREATE TABLE outbox(
  id INTEGER PRIMARY KEY, url TEXT NOT NULL, body TEXT NOT NULL, received_ns INTEGER NOT NULL);
CREATE TABLE deliveries(id TEXT PRIMARY KEY, received_ns INTEGER NOT NULL);
PRAGMA application_id = 1802661241;
PRAGMA user_version = 1;
COMMIT;
)sql";

// A time 1.5 seconds after the epoch is stored as 1500000000. A signed 64-bit count reaches about
// 292 years to either side of the epoch.
std::int64_t nanosecondsOf(Clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
}

// The inverse of nanosecondsOf. Where the clock ticks more coarsely the cast drops the rest: with
// microseconds, 1234567 ns becomes 1234 us.
Clock::time_point timeOf(std::int64_t nanoseconds) {
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds)));
}

// The statements are held by pointer so that the struct can start empty, be filled by prepareAll
// and then be moved into the journal.
struct Statements {
  std::unique_ptr<SqliteStatement> begin, commit, rollback;
  std::unique_ptr<SqliteStatement> addRegistration, removeRegistration, removeRegistrations;
  std::unique_ptr<SqliteStatement> addDelivery, addEntry, removeEntry, dropURL;
  std::unique_ptr<SqliteStatement> readRegistrations, readOutbox, readDeliveries;
};

// Needs the tables to exist, since SQLite resolves table and column names while preparing. The
// numbered parameters must match the bind calls in SqliteJournal, and the selected columns the
// indexes that load() reads.
Status prepareAll(SqliteDatabase& database, Statements& statements) {
  const std::pair<std::unique_ptr<SqliteStatement>*, const char*> table[] = {
      {&statements.begin, "BEGIN IMMEDIATE"},
      {&statements.commit, "COMMIT"},
      {&statements.rollback, "ROLLBACK"},
      {&statements.addRegistration,
       "INSERT OR IGNORE INTO registrations(repo, issue, branch, url) VALUES(?1, ?2, ?3, ?4)"},
      {&statements.removeRegistration,
       "DELETE FROM registrations WHERE repo = ?1 AND issue = ?2 AND branch = ?3 AND url = ?4"},
      {&statements.addDelivery,
       "INSERT OR REPLACE INTO deliveries(id, received_ns) VALUES(?1, ?2)"},
      {&statements.addEntry,
       "INSERT INTO outbox(id, url, body, received_ns) VALUES(?1, ?2, ?3, ?4)"},
      {&statements.removeEntry, "DELETE FROM outbox WHERE id = ?1"},
      {&statements.dropURL, "DELETE FROM outbox WHERE url = ?1"},
      {&statements.readRegistrations,
       "SELECT repo, issue, branch, url FROM registrations ORDER BY seq"},
      {&statements.readOutbox, "SELECT id, url, body, received_ns FROM outbox ORDER BY id"},
      {&statements.readDeliveries, "SELECT id FROM deliveries WHERE received_ns >= ?1"},
  };
  // The first statement that fails ends the loop, and the caller then discards the ones already
  // prepared.
  for (const auto& [target, sql] : table) {
    KELBO_TRY_ASSIGN(*target, database.prepare(sql));
  }
  return success();
}

// The mutex covers whole calls because a prepared statement carries its bindings and its position
// between steps, and because a transaction belongs to the connection. Without it another thread's
// write could land inside an open transaction and be rolled back with it.
class SqliteJournal final : public RelayJournal {
 public:
  SqliteJournal(std::unique_ptr<SqliteDatabase> database, Statements statements)
      : database_(std::move(database)), statements_(std::move(statements)) {}

  // Reads the three tables one after another, stepping each statement until it gives no more rows.
  // The reset after each loop ends that read, which would otherwise stay open on the connection.
  Result<SavedRelayState> load() override {
    const std::lock_guard lock(mutex_);
    SavedRelayState saved;
    SqliteStatement& registrations = *statements_.readRegistrations;
    for (;;) {
      KELBO_TRY_ASSIGN(const bool row, registrations.step());
      if (!row) break;
      // Columns count from 0 here, while bound parameters count from 1. The order must match both
      // the SELECT and the fields of the registration.
      saved.registrations.push_back({registrations.text(0), registrations.integer(1),
                                     registrations.text(2), registrations.text(3)});
    }
    registrations.reset();
    SqliteStatement& outbox = *statements_.readOutbox;
    for (;;) {
      KELBO_TRY_ASSIGN(const bool row, outbox.step());
      if (!row) break;
      saved.outbox.push_back(
          {outbox.integer(0), outbox.text(1), outbox.text(2), timeOf(outbox.integer(3))});
    }
    outbox.reset();
    SqliteStatement& deliveries = *statements_.readDeliveries;
    // The cutoff is worked out anew at each load, so an id seen 23 hours ago is returned and one
    // seen 25 hours ago is not.
    deliveries.bind(1, nanosecondsOf(Clock::now() - kDeliveryIdsKept));
    for (;;) {
      KELBO_TRY_ASSIGN(const bool row, deliveries.step());
      if (!row) break;
      saved.delivery_ids.push_back(deliveries.text(0));
    }
    deliveries.reset();
    return saved;
  }

  Status addRegistration(const wire::agentRegistration& registration) override {
    const std::lock_guard lock(mutex_);
    // Adding an identical registration succeeds and changes nothing: the unique constraint makes
    // SQLite ignore the row, and the first one keeps its place in the order.
    return bindRegistration(*statements_.addRegistration, registration).run();
  }

  Status removeRegistration(const wire::agentRegistration& registration) override {
    const std::lock_guard lock(mutex_);
    // All four fields must be equal. An empty branch matches only an empty branch and is no
    // wildcard here.
    return bindRegistration(*statements_.removeRegistration, registration).run();
  }

  Status acceptDelivery(std::string_view delivery_id,
                        const std::vector<OutboxEntry>& entries) override {
    const std::lock_guard lock(mutex_);
    // The transaction takes the write lock at once, so a busy database is met here, before
    // anything has been written. If this fails there is nothing to roll back.
    KELBO_TRY(statements_.begin->run());
    Status written = writeDelivery(delivery_id, entries);
    if (written) written = statements_.commit->run();
    // Covers a failed insert and a failed commit alike, since either can leave the transaction
    // open and the next BEGIN would then fail. The rollback's own result is dropped so that the
    // caller gets the first error.
    if (!written) (void)statements_.rollback->run();
    return written;
  }

  Status removeEntry(std::int64_t id) override {
    const std::lock_guard lock(mutex_);
    return statements_.removeEntry->bind(1, id).run();
  }

  // Removes the events waiting for this URL and leaves the registrations table alone.
  Status dropURL(std::string_view url) override {
    const std::lock_guard lock(mutex_);
    return statements_.dropURL->bind(1, url).run();
  }

 private:
  // Serves both adding and removing, whose SQL numbers the four parameters alike.
  static SqliteStatement& bindRegistration(SqliteStatement& statement,
                                           const wire::agentRegistration& registration) {
    return statement.bind(1, std::string_view(registration.Repo))
        .bind(2, registration.Issue)
        .bind(3, std::string_view(registration.Branch))
        .bind(4, std::string_view(registration.URL));
  }

  // Must run inside the transaction that acceptDelivery opens. It returns at the first failure and
  // leaves undoing the earlier rows to the caller.
  Status writeDelivery(std::string_view delivery_id, const std::vector<OutboxEntry>& entries) {
    // Deliveries without an id are not recorded, as they would all share the empty key and look
    // like repeats of one another.
    if (!delivery_id.empty()) {
      // An id that is already stored gets a new time, so its 24 hours start again.
      KELBO_TRY(
          statements_.addDelivery->bind(1, delivery_id).bind(2, nanosecondsOf(Clock::now())).run());
    }
    for (const OutboxEntry& entry : entries) {
      KELBO_TRY(statements_.addEntry->bind(1, entry.id)
                    .bind(2, std::string_view(entry.url))
                    .bind(3, std::string_view(entry.body))
                    .bind(4, nanosecondsOf(entry.received))
                    .run());
    }
    return success();
  }

  std::mutex mutex_;
  std::unique_ptr<SqliteDatabase> database_;
  Statements statements_;  // after the connection, so that they are finalized before it closes
};

// Creates the tables in an empty file; refuses a file that some other program wrote.
Status checkOrCreate(SqliteDatabase& database) {
  // SQLite reports 0 for a file whose id was never set, which includes a newly created one.
  KELBO_TRY_ASSIGN(const std::string application_id, database.queryText("PRAGMA application_id"));
  if (application_id == kApplicationId) return success();
  KELBO_TRY_ASSIGN(const std::string tables,
                   database.queryText("SELECT count(*) FROM sqlite_master"));
  // Both conditions are needed: a foreign id marks another program's file, and an id of 0 with
  // tables present is a database whose owner set no id. Only 0 with no tables counts as new.
  if (application_id != "0" || tables != "0") return Error("not a relay state file");
  return database.runAll(kSchema);
}

// Any early return closes the database again, because the local pointer owns it until the journal
// takes it over.
Result<std::unique_ptr<RelayJournal>> openChecked(const std::string& path) {
  KELBO_TRY_ASSIGN(std::unique_ptr<SqliteDatabase> database, SqliteDatabase::open(path));
  // Set first, so that the checks and the schema creation below also wait for a lock.
  database->setBusyTimeout(kBusyTimeoutMilliseconds);
  KELBO_TRY(checkOrCreate(*database));
  // WAL with NORMAL sync keeps every commit across a crash of the process.
  KELBO_TRY_ASSIGN(const std::string journal, database->queryText("PRAGMA journal_mode = WAL"));
  if (journal != "wal") return Error("cannot use a write-ahead log (journal mode " + journal + ")");
  KELBO_TRY(database->runAll("PRAGMA synchronous = NORMAL"));
  // Prunes the file at opening; load() applies the same age limit to what it returns.
  KELBO_TRY(database->runAll(concat("DELETE FROM deliveries WHERE received_ns < ",
                                    nanosecondsOf(Clock::now() - kDeliveryIdsKept))));
  Statements statements;
  KELBO_TRY(prepareAll(*database, statements));
  return std::unique_ptr<RelayJournal>(
      std::make_unique<SqliteJournal>(std::move(database), std::move(statements)));
}

}  // namespace

// Adds the path to whatever error opening gave, so the inner steps need not mention it.
Result<std::unique_ptr<RelayJournal>> openSqliteJournal(const std::string& path) {
  Result<std::unique_ptr<RelayJournal>> journal = openChecked(path);
  if (!journal) return wrapError("opening state file " + path, journal.error());
  return journal;
}

}  // namespace kelbo::relay

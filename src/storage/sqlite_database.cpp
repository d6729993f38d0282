/*
 * Wraps one SQLite connection and its prepared statements, with every call going through the
 * function table from loadSqlite(). A database hands out statements that keep its raw handle for
 * error messages, so a statement must be destroyed before the database it came from. A statement
 * is bound, stepped, read column by column while a row is available, then reset for its next use.
 * SQLite's failures while opening, preparing and stepping come back as errors that carry its own
 * message.
 */
#include "storage/sqlite_database.hpp"

#include "storage/sqlite_library.hpp"

namespace kelbo::storage {
namespace {

Error errorOf(const SqliteLibrary& sqlite, sqlite3* database) {
  return Error(sqlite.errmsg(database));
}

}  // namespace

SqliteStatement::SqliteStatement(const SqliteLibrary& sqlite, sqlite3* database,
                                 sqlite3_stmt* statement)
    : sqlite_(sqlite), database_(database), statement_(statement) {}

SqliteStatement::~SqliteStatement() { sqlite_.finalize(statement_); }

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
  sqlite_.bind_int64(statement_, index, value);
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the view may end right after
  // it. The explicit size means no terminating NUL is needed.
  sqlite_.bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::optional<std::int64_t> value) {
  if (value) return bind(index, *value);
  sqlite_.bind_null(statement_, index);
  return *this;
}

Result<bool> SqliteStatement::step() {
  const int code = sqlite_.step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // The message is taken before the reset, because later calls on the connection can replace it.
  Error failure = errorOf(sqlite_, database_);
  sqlite_.reset(statement_);
  return failure;
}

Status SqliteStatement::run() {
  Result<bool> stepped = step();
  while (stepped && *stepped) stepped = step();
  // The reset comes before the result is looked at, so the statement is ready for new values after
  // a failure too.
  reset();
  if (!stepped) return std::move(stepped).error();
  return success();
}

void SqliteStatement::reset() {
  sqlite_.reset(statement_);
  // Resetting a statement leaves its bound values in place; clearing them makes a parameter that
  // is not bound again read as NULL instead of its old value.
  sqlite_.clear_bindings(statement_);
}

std::int64_t SqliteStatement::integer(int column) const {
  return sqlite_.column_int64(statement_, column);
}

std::string SqliteStatement::text(int column) const {
  const unsigned char* bytes = sqlite_.column_text(statement_, column);
  if (bytes == nullptr) return {};
  // The size is asked for after the text, because fetching the text may convert the value and
  // change its length. NULL came back as "" above, so only isNull() tells it from an empty text.
  return {reinterpret_cast<const char*>(bytes),
          static_cast<std::size_t>(sqlite_.column_bytes(statement_, column))};
}

bool SqliteStatement::isNull(int column) const {
  // Ask this before integer() or text() on the same column: once those have converted the value,
  // SQLite no longer defines the reported type.
  return sqlite_.column_type(statement_, column) == SQLITE_NULL;
}

Result<std::unique_ptr<SqliteDatabase>> SqliteDatabase::open(const std::string& path) {
  KELBO_TRY_ASSIGN(const SqliteLibrary* sqlite, loadSqlite());
  sqlite3* handle = nullptr;
  const int code =
      sqlite->open_v2(path.c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the detailed message and has to be
    // closed; without one, only the code can be described.
    Error failure(handle != nullptr ? sqlite->errmsg(handle) : sqlite->errstr(code));
    sqlite->close(handle);
    return failure;
  }
  sqlite->extended_result_codes(handle, 0);
  return std::make_unique<SqliteDatabase>(*sqlite, handle);
}

SqliteDatabase::~SqliteDatabase() { sqlite_.close(handle_); }

Result<std::unique_ptr<SqliteStatement>> SqliteDatabase::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  // The flag tells SQLite that the statement will be kept and reused. No tail pointer is passed,
  // so whatever follows the first statement in `sql` is ignored.
  if (sqlite_.prepare_v3(handle_, sql.data(), static_cast<int>(sql.size()),
                         SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    return errorOf(sqlite_, handle_);
  }
  return std::make_unique<SqliteStatement>(sqlite_, handle_, statement);
}

// Compiles and runs one statement per pass, then cuts it off the front: "A; B" runs "A;" and
// leaves " B". Since a statement is compiled only after the ones before it ran, it can use a table
// they created. The first failure ends the loop, and the statements after it do not run.
Status SqliteDatabase::runAll(std::string_view sql) {
  while (!sql.empty()) {
    sqlite3_stmt* raw = nullptr;
    const char* rest = nullptr;
    if (sqlite_.prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &raw, &rest) !=
        SQLITE_OK) {
      return errorOf(sqlite_, handle_);
    }
    sql.remove_prefix(static_cast<std::size_t>(rest - sql.data()));
    if (raw == nullptr) continue;  // only white space or a comment was left
    SqliteStatement statement(sqlite_, handle_, raw);
    if (Status ran = statement.run(); !ran) return ran;
  }
  return success();
}

// A query without rows gives the empty string, the same as a first column that is NULL or empty.
Result<std::string> SqliteDatabase::queryText(std::string_view sql) {
  Result<std::unique_ptr<SqliteStatement>> statement = prepare(sql);
  if (!statement) return std::move(statement).error();
  Result<bool> row = (*statement)->step();
  if (!row) return std::move(row).error();
  return *row ? (*statement)->text(0) : std::string();
}

void SqliteDatabase::setBusyTimeout(int milliseconds) {
  sqlite_.busy_timeout(handle_, milliseconds);
}

}  // namespace kelbo::storage

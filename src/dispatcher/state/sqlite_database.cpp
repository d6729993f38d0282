/*
 * Wraps the SQLite C API so that destructors release the handles and failures come back as Result
 * or Status. A statement from prepare() can be used again and again: bind its values, then call
 * run(), or step() and read the columns, then reset(). Statements use the database handle without
 * owning it, so they must be destroyed before their SqliteDatabase.
 */
#include "dispatcher/state/sqlite_database.hpp"

#include <sqlite3.h>

namespace kelbo::dispatcher {
namespace {

Error errorOf(sqlite3* database) { return Error(sqlite3_errmsg(database)); }

}  // namespace

SqliteStatement::SqliteStatement(sqlite3* database, sqlite3_stmt* statement)
    : database_(database), statement_(statement) {}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(statement_, index, value);
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's view need not outlive this call.
  sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::optional<std::int64_t> value) {
  if (value) return bind(index, *value);
  sqlite3_bind_null(statement_, index);
  return *this;
}

Result<bool> SqliteStatement::step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // The message is copied before another call on the connection can replace it.
  Error failure = errorOf(database_);
  sqlite3_reset(statement_);
  return failure;
}

// Steps to the end and discards any rows. The reset happens on failure too and clears the
// bindings, so values must be bound again before each run.
Status SqliteStatement::run() {
  Result<bool> stepped = step();
  while (stepped && *stepped) stepped = step();
  reset();
  if (!stepped) return std::move(stepped).error();
  return success();
}

void SqliteStatement::reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

std::int64_t SqliteStatement::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

std::string SqliteStatement::text(int column) const {
  const unsigned char* bytes = sqlite3_column_text(statement_, column);
  // A NULL column reads as "", the same as an empty text; isNull() tells them apart.
  if (bytes == nullptr) return {};
  return {reinterpret_cast<const char*>(bytes),
          static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

bool SqliteStatement::isNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

Result<std::unique_ptr<SqliteDatabase>> SqliteDatabase::open(const std::string& path) {
  sqlite3* handle = nullptr;
  // NOMUTEX leaves out SQLite's own locking, so two threads must not use the connection at the
  // same time.
  const int code =
      sqlite3_open_v2(path.c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and has to be closed;
    // it is null only when memory for it ran out.
    Error failure(handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(code));
    sqlite3_close(handle);
    return failure;
  }
  sqlite3_extended_result_codes(handle, 0);
  return std::make_unique<SqliteDatabase>(handle);
}

SqliteDatabase::~SqliteDatabase() { sqlite3_close(handle_); }

Result<std::unique_ptr<SqliteStatement>> SqliteDatabase::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(handle_, sql.data(), static_cast<int>(sql.size()),
                         SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    return errorOf(handle_);
  }
  return std::make_unique<SqliteStatement>(handle_, statement);
}

Status SqliteDatabase::runAll(std::string_view sql) {
  while (!sql.empty()) {
    sqlite3_stmt* raw = nullptr;
    const char* rest = nullptr;
    if (sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &raw, &rest) !=
        SQLITE_OK) {
      return errorOf(handle_);
    }
    // Moves on to what follows the statement just compiled: "A; B" leaves " B" for the next pass.
    sql.remove_prefix(static_cast<std::size_t>(rest - sql.data()));
    if (raw == nullptr) continue;  // only white space or a comment was left
    SqliteStatement statement(handle_, raw);
    // Stops at the first failure; statements that ran before it are not undone here.
    if (Status ran = statement.run(); !ran) return ran;
  }
  return success();
}

Result<std::string> SqliteDatabase::queryText(std::string_view sql) {
  Result<std::unique_ptr<SqliteStatement>> statement = prepare(sql);
  if (!statement) return std::move(statement).error();
  Result<bool> row = (*statement)->step();
  if (!row) return std::move(row).error();
  // No row gives "" as well, so the caller cannot tell it from an empty value.
  return *row ? (*statement)->text(0) : std::string();
}

void SqliteDatabase::setBusyTimeout(int milliseconds) {
  sqlite3_busy_timeout(handle_, milliseconds);
}

}  // namespace kelbo::dispatcher

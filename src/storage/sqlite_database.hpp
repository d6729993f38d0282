#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kelbo::storage {

struct SqliteLibrary;

// One prepared SQLite statement. Values are bound by position (from 1); step() runs it one row
// at a time and reset() makes it ready for the next use with new values.
class SqliteStatement {
 public:
  SqliteStatement(const SqliteLibrary& sqlite, sqlite3* database, sqlite3_stmt* statement);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  SqliteStatement& bind(int index, std::int64_t value);
  SqliteStatement& bind(int index, std::string_view value);
  SqliteStatement& bind(int index, std::optional<std::int64_t> value);  // nullopt binds NULL

  // True while a row is available; false when done. A failure comes back as an error.
  Result<bool> step();
  // Runs a statement that returns no rows, then resets it.
  Status run();
  void reset();

  [[nodiscard]] std::int64_t integer(int column) const;
  [[nodiscard]] std::string text(int column) const;
  [[nodiscard]] bool isNull(int column) const;

 private:
  const SqliteLibrary& sqlite_;
  sqlite3* database_;
  sqlite3_stmt* statement_;
};

// One connection to a database file. Every statement is prepared; there is no text execution.
class SqliteDatabase {
 public:
  // Opens (and creates when missing) the file read-write, loading SQLite on first use. Reading
  // a damaged file fails only later, at the first statement.
  static Result<std::unique_ptr<SqliteDatabase>> open(const std::string& path);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  Result<std::unique_ptr<SqliteStatement>> prepare(std::string_view sql);
  // Prepares and runs each statement of `sql` in turn, discarding any rows.
  Status runAll(std::string_view sql);
  // The first column of the first row of a one-row query, as text.
  Result<std::string> queryText(std::string_view sql);
  void setBusyTimeout(int milliseconds);

  // Takes ownership of `handle`.
  SqliteDatabase(const SqliteLibrary& sqlite, sqlite3* handle) : sqlite_(sqlite), handle_(handle) {}

 private:
  const SqliteLibrary& sqlite_;
  sqlite3* handle_;
};

}  // namespace kelbo::storage

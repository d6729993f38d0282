#pragma once

#include <sqlite3.h>

#include "base/result.hpp"

namespace kelbo::storage {

// The SQLite functions the state store uses, resolved from the library loaded at run time: the
// executable does not link libsqlite3, so the commands that keep no state don't pay for loading
// it.
struct SqliteLibrary {
  decltype(&::sqlite3_open_v2) open_v2;
  decltype(&::sqlite3_close) close;
  decltype(&::sqlite3_errmsg) errmsg;
  decltype(&::sqlite3_errstr) errstr;
  decltype(&::sqlite3_extended_result_codes) extended_result_codes;
  decltype(&::sqlite3_busy_timeout) busy_timeout;
  decltype(&::sqlite3_prepare_v2) prepare_v2;
  decltype(&::sqlite3_prepare_v3) prepare_v3;
  decltype(&::sqlite3_finalize) finalize;
  decltype(&::sqlite3_step) step;
  decltype(&::sqlite3_reset) reset;
  decltype(&::sqlite3_clear_bindings) clear_bindings;
  decltype(&::sqlite3_bind_int64) bind_int64;
  decltype(&::sqlite3_bind_text64) bind_text64;
  decltype(&::sqlite3_bind_null) bind_null;
  decltype(&::sqlite3_column_int64) column_int64;
  decltype(&::sqlite3_column_text) column_text;
  decltype(&::sqlite3_column_bytes) column_bytes;
  decltype(&::sqlite3_column_type) column_type;
};

// Loads libsqlite3 once per process (thread-safe); every later call returns the same table, or
// the same error when loading failed.
Result<const SqliteLibrary*> loadSqlite();

}  // namespace kelbo::storage

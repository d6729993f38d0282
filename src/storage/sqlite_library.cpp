/*
 * Fills the table of SQLite functions that the storage code calls through. loadSqlite() passes
 * loadOnce to the once-per-process helper, which opens the library named by the build and has
 * resolveAll look up the symbols. The function types come from sqlite3.h at compile time, the
 * addresses from the library found at run time.
 */
#include "storage/sqlite_library.hpp"

#include "platform/dynamic_library.hpp"

namespace kelbo::storage {
namespace {

constexpr const char* kSqliteLibraryName = KELBO_SQLITE_LIBRARY_NAME;  // chosen by the build

// A function added to SqliteLibrary needs its lookup here as well; without one its pointer stays
// null from the initialisation below and nothing reports it.
Result<SqliteLibrary> resolveAll(const platform::DynamicLibrary& library) {
  SqliteLibrary sqlite{};
  // The lookups are judged together, so a table with a missing function is not returned.
  KELBO_TRY(platform::DynamicLibrary::allResolved(
      {library.resolve("sqlite3_open_v2", sqlite.open_v2),
       library.resolve("sqlite3_close", sqlite.close),
       library.resolve("sqlite3_errmsg", sqlite.errmsg),
       library.resolve("sqlite3_errstr", sqlite.errstr),
       library.resolve("sqlite3_extended_result_codes", sqlite.extended_result_codes),
       library.resolve("sqlite3_busy_timeout", sqlite.busy_timeout),
       library.resolve("sqlite3_prepare_v2", sqlite.prepare_v2),
       library.resolve("sqlite3_prepare_v3", sqlite.prepare_v3),
       library.resolve("sqlite3_finalize", sqlite.finalize),
       library.resolve("sqlite3_step", sqlite.step), library.resolve("sqlite3_reset", sqlite.reset),
       library.resolve("sqlite3_clear_bindings", sqlite.clear_bindings),
       library.resolve("sqlite3_bind_int64", sqlite.bind_int64),
       library.resolve("sqlite3_bind_text64", sqlite.bind_text64),
       library.resolve("sqlite3_bind_null", sqlite.bind_null),
       library.resolve("sqlite3_column_int64", sqlite.column_int64),
       library.resolve("sqlite3_column_text", sqlite.column_text),
       library.resolve("sqlite3_column_bytes", sqlite.column_bytes),
       library.resolve("sqlite3_column_type", sqlite.column_type)}));
  return sqlite;
}

Result<SqliteLibrary> loadOnce() {
  return platform::DynamicLibrary::loadForProcess(kSqliteLibraryName, &resolveAll);
}

}  // namespace

Result<const SqliteLibrary*> loadSqlite() {
  return platform::loadOncePerProcess(&loadOnce, "SQLite unavailable");
}

}  // namespace kelbo::storage

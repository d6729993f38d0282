#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "dispatcher/state/state_store.hpp"

namespace kelbo::dispatcher {

// The schema version this build writes; files of a later version are refused.
inline constexpr int kStateSchemaVersion = 4;

struct SqliteStoreOptions {
  std::chrono::hours keepHistory{24 * 30};
  std::function<TimePoint()> now = [] { return std::chrono::system_clock::now(); };
};

// Opens or creates the state file, checks it and brings its schema up to date. A file that
// cannot be opened, is damaged or comes from a later version is refused and left as it was.
Result<std::unique_ptr<StateStore>> openSqliteStateStore(const std::string& path,
                                                         SqliteStoreOptions options = {});

}  // namespace kelbo::dispatcher

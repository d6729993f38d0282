/*
 * Picks the store from the run options: memory without a state path, otherwise the SQLite file,
 * with days turned into hours (30 days become 720); the history length is checked first, so it is
 * refused in both cases.
 */
#include "dispatcher/state_options.hpp"

#include "dispatcher/state/sqlite_state_store.hpp"

namespace kelbo::dispatcher {

Result<std::shared_ptr<StateStore>> openStateStore(const RunOptions& options) {
  if (options.history_days < 1) return Error("--history-days must be at least 1");
  if (options.state_path.empty())
    return std::shared_ptr<StateStore>(std::make_shared<MemoryStateStore>());
  SqliteStoreOptions store_options;
  store_options.keepHistory = std::chrono::hours(24 * options.history_days);
  Result<std::unique_ptr<StateStore>> store =
      openSqliteStateStore(options.state_path, store_options);
  if (!store) return std::move(store).error();
  return std::shared_ptr<StateStore>(std::move(store).value());
}

}  // namespace kelbo::dispatcher

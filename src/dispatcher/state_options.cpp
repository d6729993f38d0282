#include "dispatcher/state_options.hpp"

#include <charconv>

#include "base/quote.hpp"
#include "dispatcher/state/sqlite_state_store.hpp"

namespace kelbo::dispatcher {

Result<std::chrono::milliseconds> parseDuration(std::string_view text) {
  std::int64_t amount = 0;
  const char* end = text.data() + text.size();
  const auto [unit_start, error] = std::from_chars(text.data(), end, amount);
  const std::string_view unit(unit_start, static_cast<std::size_t>(end - unit_start));
  const std::pair<std::string_view, std::int64_t> units[] = {
      {"", 1000}, {"ms", 1}, {"s", 1000}, {"m", 60'000}, {"h", 3'600'000}};
  if (error == std::errc() && amount >= 0 && !text.empty() && text[0] != '+') {
    for (const auto& [name, milliseconds] : units) {
      if (unit == name) return std::chrono::milliseconds(amount * milliseconds);
    }
  }
  return Error("invalid duration " + quote(text) + ": expected a number with ms, s, m or h");
}

Result<std::shared_ptr<StateStore>> openStateStore(const RunOptions& options) {
  if (options.history_days < 1) return Error("--history-days must be at least 1");
  if (options.state_path.empty()) return std::shared_ptr<StateStore>(std::make_shared<MemoryStateStore>());
  SqliteStoreOptions store_options;
  store_options.keepHistory = std::chrono::hours(24 * options.history_days);
  Result<std::unique_ptr<StateStore>> store = openSqliteStateStore(options.state_path, store_options);
  if (!store) return std::move(store).error();
  return std::shared_ptr<StateStore>(std::move(store).value());
}

}  // namespace kelbo::dispatcher

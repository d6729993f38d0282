/*
 * Keeps history in memory alone: commit appends the entries and lets go of the other changes, and
 * history copies them out newest first.
 */
#include "dispatcher/state/state_store.hpp"

namespace kelbo::dispatcher {

Status MemoryStateStore::commit(const StateChanges& changes) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const HistoryEntry& entry : changes.history) {
    history_.push_back(entry);
    // Checked after each entry, so even a large commit leaves no more than the limit.
    if (history_.size() > static_cast<std::size_t>(kMaxHistoryLimit)) history_.pop_front();
  }
  return success();
}

Result<std::vector<HistoryEntry>> MemoryStateStore::history(int limit) {
  std::lock_guard<std::mutex> guard(mutex_);
  const std::size_t count = std::min(history_.size(), static_cast<std::size_t>(limit));
  return std::vector<HistoryEntry>(history_.rbegin(),
                                   history_.rbegin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace kelbo::dispatcher

#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "dispatcher/slot_state.hpp"
#include "dispatcher/state/history.hpp"

namespace kelbo::dispatcher {

struct QueueChange {
  enum class Kind { kPushBack, kPushFront, kUpdate, kRemove };
  Kind kind;
  queuedWork work;  // update and remove look the entry up by its repository and issue
};

// Everything one dispatcher operation changes, saved together.
struct StateChanges {
  std::vector<SlotRecord> slots;
  std::vector<std::string> droppedSlots;
  std::vector<QueueChange> queue;
  std::vector<HistoryEntry> history;
  // The catch-up: comment ids newly handled, and how far the sweep has read.
  std::vector<std::int64_t> handledComments;
  std::optional<TimePoint> sweepPosition;

  [[nodiscard]] bool empty() const {
    return slots.empty() && droppedSlots.empty() && queue.empty() && history.empty() &&
           handledComments.empty() && !sweepPosition;
  }
};

struct SavedState {
  std::vector<SlotRecord> slots;
  std::vector<queuedWork> queue;              // oldest first
  std::vector<std::int64_t> handledComments;  // ascending
  std::optional<TimePoint> sweepPosition;     // nullopt: a new file, never swept
  std::optional<TimePoint> sweepOrigin;       // the first position saved: where reading began
};

// Where the dispatcher writes each change through before it answers for it.
class StateStore {
 public:
  virtual ~StateStore() = default;
  virtual Result<SavedState> load() = 0;
  // Saves every change or none of them.
  virtual Status commit(const StateChanges& changes) = 0;
  // The newest `limit` entries, newest first.
  virtual Result<std::vector<HistoryEntry>> history(int limit) = 0;
};

// Keeps nothing but the newest kMaxHistoryLimit history entries; state starts empty each time.
class MemoryStateStore final : public StateStore {
 public:
  Result<SavedState> load() override { return SavedState{}; }
  Status commit(const StateChanges& changes) override;
  Result<std::vector<HistoryEntry>> history(int limit) override;

 private:
  std::mutex mutex_;
  std::deque<HistoryEntry> history_;  // oldest first
};

}  // namespace kelbo::dispatcher

#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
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

// A request's status comment as it is saved: which comment it is and what it shows.
struct StatusCommentRecord {
  std::string repo{};
  std::int64_t issue = 0;
  std::int64_t commentID = 0;  // 0: not written yet
  std::string stage{};         // one of the status_stage names
  std::string user{};          // who asked
  std::string intent{};
  std::string slot{};
  std::optional<TimePoint> since{};  // when its slot took it
  std::optional<TimePoint> ended{};
  std::vector<std::string> lines{};  // follow-ups and notes, oldest first, one line each
  std::string summary{};             // what the agent said it did
  std::string endedBy{};             // who stopped it
  std::string postedBody{};          // the text the comment has now

  bool operator==(const StatusCommentRecord&) const = default;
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
  // Status comments saved whole (replacing the issue's earlier one) or dropped by issue.
  std::vector<StatusCommentRecord> statusComments;
  std::vector<std::pair<std::string, std::int64_t>> droppedStatusComments;

  [[nodiscard]] bool empty() const {
    return slots.empty() && droppedSlots.empty() && queue.empty() && history.empty() &&
           handledComments.empty() && !sweepPosition && statusComments.empty() &&
           droppedStatusComments.empty();
  }
};

struct SavedState {
  std::vector<SlotRecord> slots;
  std::vector<queuedWork> queue;              // oldest first
  std::vector<std::int64_t> handledComments;  // ascending
  std::optional<TimePoint> sweepPosition;     // nullopt: a new file, never swept
  std::optional<TimePoint> sweepOrigin;       // the first position saved: where reading began
  std::vector<StatusCommentRecord> statusComments;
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

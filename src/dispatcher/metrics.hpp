#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/metrics.hpp"
#include "dispatcher/slot_state.hpp"

namespace kelbo::dispatcher {

enum class EventKind { kIssueComment, kPullRequestClosed, kActionRun, kOther };
enum class CommandKind { kDispatch, kFollowUp, kStop, kRefused };
enum class SlotCall { kIdentity, kDispatch, kStop, kBroadcast };

// What the dispatcher's state shows at the moment of a scrape.
struct StateGauges {
  std::int64_t busySlots = 0;
  std::int64_t freeSlots = 0;
  std::int64_t queueLength = 0;
  std::chrono::steady_clock::duration oldestQueuedAge{};  // zero when nothing waits
};

// Facts about this process for the scrape, read outside the dispatcher.
struct ProcessFacts {
  std::string version;
  TimePoint startedAt;
  std::optional<std::int64_t> residentBytes;
};

// The dispatcher's counters and histograms. Every update is a lock-free atomic step, so the
// handlers count without touching the dispatcher's lock. The set of slot names is fixed at
// construction; a name outside it is not counted.
class DispatcherMetrics {
 public:
  explicit DispatcherMetrics(const std::vector<SlotConfig>& slots);

  void countEvent(EventKind kind) { events_[index(kind)].add(); }
  void countCommand(CommandKind kind) { commands_[index(kind)].add(); }
  void countAssignment() { assignments_.add(); }
  void countCommentFailure() { commentFailures_.add(); }
  void countSlotCallFailure(const std::string& slot);
  void observeSlotCall(SlotCall call, std::chrono::nanoseconds duration) {
    slotCallDurations_[index(call)].observe(duration);
  }
  void observeDelivery(std::chrono::nanoseconds duration) { deliveryDurations_.observe(duration); }

  // The text exposition of every metric, with the state and process figures given.
  [[nodiscard]] std::string exposition(const StateGauges& state, const ProcessFacts& process) const;

 private:
  template <typename Kind>
  static std::size_t index(Kind kind) {
    return static_cast<std::size_t>(kind);
  }

  std::array<metrics::Counter, 4> events_;
  std::array<metrics::Counter, 4> commands_;
  metrics::Counter assignments_;
  metrics::Counter commentFailures_;
  std::map<std::string, metrics::Counter> slotCallFailures_;
  std::array<metrics::Histogram, 4> slotCallDurations_;
  metrics::Histogram deliveryDurations_;
};

}  // namespace kelbo::dispatcher

#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/metrics.hpp"
#include "dispatcher/slot_state.hpp"

namespace kelbo::dispatcher {

enum class EventKind { kIssueComment, kPullRequestClosed, kActionRun, kOther };
enum class CommandKind { kDispatch, kFollowUp, kStop, kRefused };
enum class SlotCall { kIdentity, kDispatch, kStop, kBroadcast };

// The one table of what is counted by kind: each kind's label, and the label's value for
// every kind in the order of its enum.
template <typename Kind>
struct KindLabels;
template <>
struct KindLabels<EventKind> {
  static constexpr const char* label = "kind";
  static constexpr std::array<const char*, 4> values{"issue_comment", "pull_request_closed",
                                                     "action_run", "other"};
};
template <>
struct KindLabels<CommandKind> {
  static constexpr const char* label = "kind";
  static constexpr std::array<const char*, 4> values{"dispatch", "follow_up", "stop", "refused"};
};
template <>
struct KindLabels<SlotCall> {
  static constexpr const char* label = "call";
  static constexpr std::array<const char*, 4> values{"identity", "dispatch", "stop", "broadcast"};
};

// One value of type T for each kind of Kind, reached by the kind.
template <typename Kind, typename T>
class PerKind {
 public:
  static constexpr std::size_t kSize = KindLabels<Kind>::values.size();

  PerKind() = default;
  // Each value made by make().
  template <typename Make>
  explicit PerKind(const Make& make) : PerKind(make, std::make_index_sequence<kSize>()) {}
  T& operator[](Kind kind) { return values_[static_cast<std::size_t>(kind)]; }
  const T& operator[](Kind kind) const { return values_[static_cast<std::size_t>(kind)]; }
  // The label value of each entry, with the entry.
  template <typename Visit>
  void each(const Visit& visit) const {
    for (std::size_t i = 0; i < values_.size(); ++i) visit(KindLabels<Kind>::values[i], values_[i]);
  }

 private:
  template <typename Make, std::size_t... I>
  PerKind(const Make& make, std::index_sequence<I...> /*each*/) : values_{((void)I, make())...} {}

  std::array<T, kSize> values_;
};

// What the dispatcher's state shows at the moment of a scrape.
struct StateGauges {
  std::int64_t busySlots = 0;
  std::int64_t freeSlots = 0;
  std::int64_t queueLength = 0;
  std::chrono::steady_clock::duration oldestQueuedAge{};                // zero when nothing waits
  std::optional<std::chrono::system_clock::duration> sweepPositionAge;  // set while sweeping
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

  void countEvent(EventKind kind) { events_[kind].add(); }
  void countCommand(CommandKind kind) { commands_[kind].add(); }
  void countAssignment() { assignments_.add(); }
  void countCommentFailure() { commentFailures_.add(); }
  void countDuplicate() { duplicates_.add(); }
  // The catch-up sweep's figures, shown once a sweep position is noted.
  void countSwept() { swept_.add(); }
  void countSweepFailure() { sweepFailures_.add(); }
  void noteSweepPosition(TimePoint position) {
    sweepPosition_.store(position.time_since_epoch().count(), std::memory_order_relaxed);
  }
  [[nodiscard]] std::optional<TimePoint> sweepPosition() const;
  void countLostSlot() { lostSlots_.add(); }
  void countResend() { resends_.add(); }
  void countTimeOut() { timeOuts_.add(); }
  void countSlotCallFailure(const std::string& slot);
  void observeSlotCall(SlotCall call, std::chrono::nanoseconds duration) {
    slotCallDurations_[call].observe(duration);
  }
  void observeDelivery(std::chrono::nanoseconds duration) { deliveryDurations_.observe(duration); }

  // The text exposition of every metric, with the state and process figures given.
  [[nodiscard]] std::string exposition(const StateGauges& state, const ProcessFacts& process) const;

 private:
  PerKind<EventKind, metrics::Counter> events_;
  PerKind<CommandKind, metrics::Counter> commands_;
  metrics::Counter assignments_;
  metrics::Counter commentFailures_;
  metrics::Counter duplicates_;
  metrics::Counter swept_;
  metrics::Counter sweepFailures_;
  std::atomic<TimePoint::rep> sweepPosition_{0};  // 0: no sweep runs
  metrics::Counter lostSlots_;
  metrics::Counter resends_;
  metrics::Counter timeOuts_;
  std::map<std::string, metrics::Counter> slotCallFailures_;
  PerKind<SlotCall, metrics::Histogram> slotCallDurations_;
  metrics::Histogram deliveryDurations_;
};

}  // namespace kelbo::dispatcher

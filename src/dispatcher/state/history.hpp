#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatcher/slot_state.hpp"

namespace kelbo::dispatcher {

// The kinds of decision the history records.
namespace history_kind {
inline constexpr const char* kCommand = "command";
inline constexpr const char* kAssigned = "assigned";
inline constexpr const char* kFollowUp = "follow_up";
inline constexpr const char* kQueued = "queued";
inline constexpr const char* kDrained = "drained";
inline constexpr const char* kStopped = "stopped";
inline constexpr const char* kFreed = "freed";
inline constexpr const char* kRefused = "refused";
inline constexpr const char* kDeliveryFailed = "delivery_failed";
inline constexpr const char* kCommentFailed = "comment_failed";
inline constexpr const char* kDuplicate = "duplicate";
inline constexpr const char* kSwept = "swept";  // a command the catch-up sweep found
// Slots watched by the periodic check.
inline constexpr const char* kLost = "lost";
inline constexpr const char* kResent = "resent";
inline constexpr const char* kTimedOut = "timed_out";
}  // namespace history_kind

// One recorded decision, built with named fields. Empty texts and a zero issue mean "does not
// apply" and are left out of the listing.
struct HistoryEntry {
  TimePoint time{};
  std::string kind{};
  std::string repo{};
  std::int64_t issue = 0;
  std::string user{};
  std::string slot{};
  std::string intent{};
  std::string detail{};

  bool operator==(const HistoryEntry&) const = default;
};

inline constexpr int kDefaultHistoryLimit = 100;
inline constexpr int kMaxHistoryLimit = 1000;

// The JSON array of the entries, in the order given.
std::string encodeHistory(const std::vector<HistoryEntry>& entries);

// The `limit` of a /history query string: the default when absent, nullopt unless it is a
// whole number from 1 to kMaxHistoryLimit.
std::optional<int> historyLimitOf(std::string_view query);

}  // namespace kelbo::dispatcher

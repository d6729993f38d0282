#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "wire/messages.hpp"

namespace kelbo::dispatcher {

using TimePoint = std::chrono::system_clock::time_point;

inline constexpr const char* kStatusFree = "free";
inline constexpr const char* kStatusBusy = "busy";

struct SlotConfig {
  std::string Name;
  std::string URL;
};

struct slotState {
  SlotConfig Config;
  std::string Status = kStatusFree;
  std::int64_t AssignedIssue = 0;
  std::string AssignedRepo;
  std::optional<TimePoint> AssignedAt;  // nullopt is the zero time
  // Non-zero while a queue drain hands work to this slot outside the lock: the slot then reads
  // "busy" with the repository and issue being handed out, and no other operation may take it.
  std::uint64_t handOutTicket = 0;

  [[nodiscard]] bool isFree() const { return Status == kStatusFree && handOutTicket == 0; }
  [[nodiscard]] bool isBusyWith(const std::string& repo, std::int64_t issue) const {
    return Status == kStatusBusy && handOutTicket == 0 && AssignedRepo == repo &&
           AssignedIssue == issue;
  }
  [[nodiscard]] bool isBeingHandedOut(const std::string& repo, std::int64_t issue) const {
    return handOutTicket != 0 && AssignedRepo == repo && AssignedIssue == issue;
  }
};

struct queuedWork {
  wire::wakeupEvent Evt;
  std::string Intent;  // never empty

  [[nodiscard]] bool matches(const std::string& repo, std::int64_t issue) const {
    return Evt.Repo == repo && Evt.Issue == issue;
  }
};

// The slot table and the queue: everything the dispatcher's one lock guards.
struct DispatcherState {
  std::map<std::string, slotState> slots;
  std::deque<queuedWork> queue;
  std::uint64_t lastHandOutTicket = 0;
};

// Splits each "name=URL" value at its first "="; fails with
// "invalid --slot %q: expected name=URL" for the first value without both parts.
Result<std::vector<SlotConfig>> parseSlotFlags(const std::vector<std::string>& values);

}  // namespace kelbo::dispatcher

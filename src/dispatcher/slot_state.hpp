#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "dispatcher/issue_turns.hpp"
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
  // Non-zero while an operation calls this slot outside the lock (a hand-out, a follow-up or a
  // stop): a slot being handed work reads "busy" with that work's repository and issue, and no
  // other operation may take the slot meanwhile.
  std::uint64_t handOutTicket = 0;
  // A slot whose identity check or dispatch message failed is not offered new work until then.
  std::optional<std::chrono::steady_clock::time_point> passedOverUntil;
  // A release that came while a follow-up or a stop was on its way to the slot; it takes
  // effect when that call is done.
  bool releaseAfterUse = false;

  [[nodiscard]] bool isFree() const { return Status == kStatusFree && handOutTicket == 0; }
  [[nodiscard]] bool isAvailable(std::chrono::steady_clock::time_point now) const {
    return isFree() && (!passedOverUntil || now >= *passedOverUntil);
  }
  [[nodiscard]] bool isBusyWith(const std::string& repo, std::int64_t issue) const {
    return Status == kStatusBusy && handOutTicket == 0 && AssignedRepo == repo &&
           AssignedIssue == issue;
  }
};

struct queuedWork {
  wire::wakeupEvent Evt;
  std::string Intent;  // never empty
  // When the request joined the queue, on the steady clock, for its age; not saved, so work
  // restored from a state file counts from the restore.
  std::optional<std::chrono::steady_clock::time_point> queuedAt;

  [[nodiscard]] bool matches(const std::string& repo, std::int64_t issue) const {
    return Evt.Repo == repo && Evt.Issue == issue;
  }
};

// Work on its way to a reserved slot, outside the lock.
struct HandOut {
  queuedWork work;
  bool fromQueue = false;  // a failed hand-out puts queued work back at the front
};

// The slot table and the queue: everything the dispatcher's one lock guards.
struct DispatcherState {
  std::map<std::string, slotState> slots;
  std::deque<queuedWork> queue;
  std::uint64_t lastHandOutTicket = 0;
  std::map<std::string, HandOut> handOuts;  // by slot name
  IssueTurns turns;
  // A queue drain found the oldest entry's issue busy; the operation that ends its turn
  // starts the drain again.
  bool drainDeferred = false;

  // The issue's queued request (the queue holds at most one per issue), or queue.end().
  std::deque<queuedWork>::iterator findQueued(const std::string& repo, std::int64_t issue) {
    return std::find_if(queue.begin(), queue.end(),
                        [&](const queuedWork& work) { return work.matches(repo, issue); });
  }
};

// Splits each "name=URL" value at its first "="; fails with
// "invalid --slot %q: expected name=URL" for the first value without both parts.
Result<std::vector<SlotConfig>> parseSlotFlags(const std::vector<std::string>& values);

}  // namespace kelbo::dispatcher

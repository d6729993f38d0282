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
#include "dispatcher/handled_comments.hpp"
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

// A slot as the listings and the status page show it.
struct slotState {
  SlotConfig Config;
  std::string Status = kStatusFree;
  std::int64_t AssignedIssue = 0;
  std::string AssignedRepo;
  std::optional<TimePoint> AssignedAt;  // nullopt is the zero time
  bool calling = false;                 // a hand-out, follow-up or stop is on its way to it
  std::int64_t StatusCommentID = 0;     // the status comment of its request; 0 for none
};

struct queuedWork {
  wire::wakeupEvent Evt;
  std::string Intent;  // never empty
  // When the request joined the queue, on the steady clock, for its age; not saved, so work
  // restored from a state file counts from the restore.
  std::optional<SteadyTime> queuedAt;

  [[nodiscard]] bool matches(const std::string& repo, std::int64_t issue) const {
    return Evt.Repo == repo && Evt.Issue == issue;
  }
};

// Work on its way to a reserved slot, outside the lock.
struct HandOut {
  queuedWork work;
  bool fromQueue = false;  // a failed hand-out puts queued work back at the front
};

// A slot as it is saved. `pending` is work being handed to the slot when the record was
// written: whether the slot got it is not known until the hand-out's outcome is saved.
struct SlotRecord {
  std::string name;
  std::string status = kStatusFree;
  std::int64_t issue = 0;
  std::string repo;
  std::optional<TimePoint> assignedAt;
  std::optional<queuedWork> pending;
};

// One configured slot. Its phase changes only through the transitions below, each named for
// what happened; the "free"/"busy" status is derived from it.
class Slot {
 public:
  enum class Phase {
    kFree,
    kReserved,         // being handed work outside the lock; reads busy with that work
    kBusy,             // working on its assigned issue
    kCalling,          // busy, with a follow-up or stop on its way outside the lock
    kCallingReleased,  // as kCalling, and its agent reported done meanwhile
  };

  explicit Slot(SlotConfig config) : config_(std::move(config)) {}

  [[nodiscard]] const SlotConfig& config() const { return config_; }
  [[nodiscard]] const std::string& name() const { return config_.Name; }
  [[nodiscard]] Phase phase() const { return phase_; }
  [[nodiscard]] const std::optional<HandOut>& handOut() const { return handOut_; }
  [[nodiscard]] bool isAvailable(SteadyTime now) const {
    return phase_ == Phase::kFree && (!passedOverUntil_ || now >= *passedOverUntil_);
  }
  [[nodiscard]] bool isBusyWith(const std::string& repo, std::int64_t issue) const {
    return phase_ == Phase::kBusy && repo_ == repo && issue_ == issue;
  }

  // Free → reserved: holds the work until the hand-out's outcome is known.
  void reserve(HandOut handing);
  // Reserved → busy with the work it was handed, from `at`.
  void assign(TimePoint at);
  // Any phase → free, with no assignment.
  void free();
  // Busy → calling: no other operation may take the slot until endCall().
  void beginCall() { phase_ = Phase::kCalling; }
  // Calling → busy, or free when a release came during the call; true when freed.
  bool endCall();
  // The slot's agent reported it done: a busy slot is freed, a calling one when the call
  // ends, and a reserved one is left to its hand-out's outcome.
  void noteRelease();
  // Not offered new work before `until`.
  void passOverUntil(SteadyTime until) { passedOverUntil_ = until; }
  // Takes a saved record as it stands (a saved slot is free or busy, never in between).
  void takeRecord(const SlotRecord& record);

  [[nodiscard]] slotState view() const;
  // The saved form: a reserved slot is saved free, with its work pending.
  [[nodiscard]] SlotRecord record() const;

 private:
  [[nodiscard]] bool readsBusy() const { return phase_ != Phase::kFree; }

  SlotConfig config_;
  Phase phase_ = Phase::kFree;
  std::int64_t issue_ = 0;
  std::string repo_;
  std::optional<TimePoint> assignedAt_;
  std::optional<HandOut> handOut_;  // set while reserved
  std::optional<SteadyTime> passedOverUntil_;
};

// The slot table and the queue: everything the dispatcher's one lock guards.
struct DispatcherState {
  std::map<std::string, Slot> slots;
  std::deque<queuedWork> queue;
  IssueTurns turns;
  HandledComments handled;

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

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
// Saved for a lost slot only; listings show a lost slot as free, since it holds no work.
inline constexpr const char* kStatusLost = "lost";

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
  bool lost = false;                    // its listener stopped answering while it was busy
  bool passedOver = false;              // free, but not offered work for now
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
  // The request a busy slot works on; nullopt when free, or when saved without it.
  std::optional<queuedWork> work{};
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
    kLost,             // its listener stopped answering while busy: holds no work and is
                       // offered none until it answers again or reports done
  };

  explicit Slot(SlotConfig config) : config_(std::move(config)) {}

  [[nodiscard]] const SlotConfig& config() const { return config_; }
  [[nodiscard]] const std::string& name() const { return config_.Name; }
  [[nodiscard]] Phase phase() const { return phase_; }
  // The issue it holds (busy, calling or reserved); 0 and "" otherwise.
  [[nodiscard]] std::int64_t issue() const { return issue_; }
  [[nodiscard]] const std::string& repo() const { return repo_; }
  [[nodiscard]] const std::optional<HandOut>& handOut() const { return handOut_; }
  // The request it works on while busy or calling; nullopt when unknown (a slot restored from
  // a record that did not keep it).
  [[nodiscard]] const std::optional<queuedWork>& work() const { return work_; }
  [[nodiscard]] const std::optional<TimePoint>& assignedAt() const { return assignedAt_; }
  // Changes whenever the slot takes or leaves work, so that an outcome reached outside the
  // lock can tell whether it still concerns the same assignment.
  [[nodiscard]] std::uint64_t assignment() const { return assignment_; }
  // When the current run of failed checks began; nullopt after an answer.
  [[nodiscard]] const std::optional<SteadyTime>& failingSince() const { return failingSince_; }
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
  // Busy → lost: gives up the work it held, which is returned (nullopt when unknown).
  std::optional<queuedWork> lose();
  // Lost → free: its listener answers again.
  void revive();
  // A check of its listener failed at `at`.
  void noteCheckFailed(SteadyTime at);
  // A check of its listener succeeded: the run of failures ends. True when the listener
  // reports an instance other than the one last seen, that is, it was restarted.
  bool noteAnswer(const std::string& instance);
  // Takes a saved record as it stands (a saved slot is free, busy or lost, never in between).
  void takeRecord(const SlotRecord& record);

  [[nodiscard]] slotState view(SteadyTime now) const;
  // The saved form: a reserved slot is saved free, with its work pending.
  [[nodiscard]] SlotRecord record() const;
  // Busy in the listings: holding work, or being handed some.
  [[nodiscard]] bool readsBusy() const { return phase_ != Phase::kFree && phase_ != Phase::kLost; }

 private:
  SlotConfig config_;
  Phase phase_ = Phase::kFree;
  std::int64_t issue_ = 0;
  std::string repo_;
  std::optional<TimePoint> assignedAt_;
  std::optional<HandOut> handOut_;  // set while reserved
  std::optional<queuedWork> work_;
  std::optional<SteadyTime> passedOverUntil_;
  std::uint64_t assignment_ = 0;
  std::optional<SteadyTime> failingSince_;
  std::string instance_;  // the listener's instance last seen; "" when none yet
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

/*
 * Moves a slot through its phases and converts it to and from its saved record. A hand-out starts
 * with reserve() and ends in assign() or free(); a release noted during a call takes effect only
 * when endCall() runs. Slot configurations are parsed here too, from name=URL text.
 */
#include "dispatcher/slot_state.hpp"

#include <utility>

#include "base/quote.hpp"

namespace kelbo::dispatcher {

void Slot::reserve(HandOut handing) {
  phase_ = Phase::kReserved;
  repo_ = handing.work.Evt.Repo;
  issue_ = handing.work.Evt.Issue;
  handOut_ = std::move(handing);
}

void Slot::assign(TimePoint at) {
  phase_ = Phase::kBusy;
  if (handOut_) work_ = std::move(handOut_->work);
  handOut_.reset();
  assignedAt_ = at;
  failingSince_.reset();
  // Changes on free() as well, so a number read earlier no longer matches once the slot has moved
  // on.
  ++assignment_;
}

// Leaves assignedAt_ as it is; lose() and noteRelease() clear it themselves.
void Slot::free() {
  phase_ = Phase::kFree;
  handOut_.reset();
  work_.reset();
  issue_ = 0;
  repo_.clear();
  ++assignment_;
}

std::optional<queuedWork> Slot::lose() {
  // Taken out first because free() clears it; kLost is set last because free() sets kFree.
  std::optional<queuedWork> work = std::move(work_);
  free();
  assignedAt_.reset();
  phase_ = Phase::kLost;
  return work;
}

void Slot::revive() {
  free();
  failingSince_.reset();
  passedOverUntil_.reset();
}

void Slot::noteCheckFailed(SteadyTime at) {
  // Checks failing at 0 s, 60 s and 120 s keep 0 s, the start of the streak, until an answer
  // clears it.
  if (!failingSince_) failingSince_ = at;
}

bool Slot::noteAnswer(const std::string& instance) {
  failingSince_.reset();
  if (instance.empty()) return false;
  // The first instance seen is no restart; after "a", an answer from "b" is.
  const bool restarted = !instance_.empty() && instance != instance_;
  instance_ = instance;
  return restarted;
}

bool Slot::endCall() {
  if (phase_ == Phase::kCallingReleased) {
    free();
    return true;
  }
  phase_ = Phase::kBusy;
  return false;
}

void Slot::noteRelease() {
  assignedAt_.reset();
  passedOverUntil_.reset();  // its agent has just shown it is alive
  switch (phase_) {
    case Phase::kFree:
    case Phase::kBusy:
    case Phase::kLost:
      free();
      break;
    case Phase::kCalling:
      phase_ = Phase::kCallingReleased;
      break;
    case Phase::kReserved:
    case Phase::kCallingReleased:
      // A hand-out in flight is newer than whatever work this release reports on: its
      // outcome decides the slot's state.
      break;
  }
}

// Any status other than busy or lost leaves the slot free. A pending hand-out is not taken here;
// the caller reserves the slot again for it.
void Slot::takeRecord(const SlotRecord& record) {
  free();
  if (record.status == kStatusBusy) {
    phase_ = Phase::kBusy;
    issue_ = record.issue;
    repo_ = record.repo;
    work_ = record.work;
  } else if (record.status == kStatusLost) {
    phase_ = Phase::kLost;
  }
  assignedAt_ = record.assignedAt;
}

slotState Slot::view(SteadyTime now) const {
  const bool calling =
      phase_ == Phase::kReserved || phase_ == Phase::kCalling || phase_ == Phase::kCallingReleased;
  const bool lost = phase_ == Phase::kLost;
  const bool passed_over = phase_ == Phase::kFree && !isAvailable(now);
  return {config_,     readsBusy() ? kStatusBusy : kStatusFree,
          issue_,      repo_,
          assignedAt_, calling,
          lost,        passed_over};
}

SlotRecord Slot::record() const {
  // Saved as free with the work as pending, so that a restart can resume the hand-out.
  if (phase_ == Phase::kReserved) {
    return {config_.Name, kStatusFree, 0, "", assignedAt_, handOut_->work, std::nullopt};
  }
  if (phase_ == Phase::kLost) {
    return {config_.Name, kStatusLost, 0, "", std::nullopt, std::nullopt, std::nullopt};
  }
  return {config_.Name, readsBusy() ? kStatusBusy : kStatusFree,
          issue_,       repo_,
          assignedAt_,  std::nullopt,
          work_};
}

Result<std::vector<SlotConfig>> parseSlotFlags(const std::vector<std::string>& values) {
  std::vector<SlotConfig> configs;
  configs.reserve(values.size());
  for (const std::string& value : values) {
    const std::size_t separator = value.find('=');
    if (separator == std::string::npos || separator == 0 || separator + 1 == value.size()) {
      return Error("invalid --slot " + quote(value) + ": expected name=URL");
    }
    configs.push_back(SlotConfig{value.substr(0, separator), value.substr(separator + 1)});
  }
  return configs;
}

}  // namespace kelbo::dispatcher

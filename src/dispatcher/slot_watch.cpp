// Watching busy slots: listeners that stopped answering or were restarted, and work that has
// run longer than allowed.
#include <optional>
#include <vector>

#include "base/log_event.hpp"
#include "base/text.hpp"
#include "dispatcher/dispatcher.hpp"

namespace kelbo::dispatcher {
namespace {

// "2 hours", "90 minutes", "45 seconds": the largest unit that states the limit exactly.
std::string limitText(std::chrono::seconds limit) {
  // 5400 seconds leaves 1800 over when divided by 3600, so it is not given in hours; it divides
  // evenly by 60 and becomes "90 minutes". 3600 gives "1 hour", without the "s".
  const std::int64_t seconds = limit.count();
  const auto counted = [](std::int64_t count, const char* unit) {
    return concat(count, " ", unit, count == 1 ? "" : "s");
  };
  if (seconds % 3600 == 0) return counted(seconds / 3600, "hour");
  if (seconds % 60 == 0) return counted(seconds / 60, "minute");
  return counted(seconds, "second");
}

std::string dispatchMessageOf(const std::string& self_url, const queuedWork& work) {
  const wire::wakeupEvent& event = work.Evt;
  return wire::encodeDispatchMessage(
      {self_url, work.Intent, event.Issue, event.Repo, event.Title, event.User});
}

}  // namespace

// A slot to check, as it was when the round began.
struct Dispatcher::SlotCheck {
  SlotConfig config;
  // Compared with the slot's current number once the listener has answered, to notice that the
  // slot changed hands meanwhile.
  std::uint64_t assignment = 0;
};

struct Dispatcher::LostWork {
  std::string slot;
  std::string repo;
  std::int64_t issue = 0;
  std::optional<queuedWork> work;  // nullopt: the slot was restored without its request
  std::string cause;
};

struct Dispatcher::Overdue {
  std::string slot;
  std::uint64_t assignment = 0;
  std::string repo;
  std::int64_t issue = 0;
};

// Copies what it needs under the lock and asks the listeners after releasing it, since each answer
// may take a while. Lost slots stay in the round: an answer to this check is what revives them.
void Dispatcher::checkSlotListeners() {
  std::vector<SlotCheck> checks;
  {
    auto state = state_.lock();
    for (const auto& [name, slot] : state->slots) {
      // A free slot proves itself before a hand-out, and a reserved one is being called.
      if (slot.phase() == Slot::Phase::kFree || slot.phase() == Slot::Phase::kReserved) continue;
      checks.push_back({slot.config(), slot.assignment()});
    }
  }
  for (const SlotCheck& check : checks) checkListener(check);
}

// Asks without the lock, then decides under it and only notes what is to follow. Announcing,
// draining and resending wait until the lock is released; resendWork() takes it again itself.
void Dispatcher::checkListener(const SlotCheck& check) {
  const Result<std::string> answer = identifySlot(check.config);
  std::optional<LostWork> lost;
  bool revived = false;
  bool resend = false;
  {
    auto state = state_.lock();
    Slot& slot = state->slots.at(check.config.Name);
    // The slot took or left work while its listener was asked: the answer is about work it
    // no longer holds.
    if (slot.assignment() != check.assignment) return;
    // Read afresh, because a follow-up or stop may have begun since the round started: beginCall()
    // changes the phase but not the assignment number, so the test above lets it through.
    const Slot::Phase phase = slot.phase();
    if (!answer) {
      const SteadyTime now = steadyNow();
      // Must come before failingSince() is read below, which needs a run of failures to have
      // begun. With slotLostAfter at 60 s and failed checks at 0, 30 and 60 s, the third one loses
      // the slot.
      slot.noteCheckFailed(now);
      // A slot with a call on its way is left to that call; the next check decides.
      if (phase == Slot::Phase::kBusy && now - *slot.failingSince() >= options_.slotLostAfter)
        lost = recordLost(*state, slot, answer.error().message());
    } else if (phase == Slot::Phase::kLost) {
      slot.revive();
      // The result is not needed: a lost slot holds no work that a restart could have dropped.
      slot.noteAnswer(*answer);
      StateChanges changes;
      changes.slots.push_back(slot.record());
      save(changes);
      revived = true;
    } else if (phase == Slot::Phase::kBusy) {
      // noteAnswer() stands first so that it also runs for a slot whose request is unknown; the
      // other way round, && would skip it and the run of failures would go on.
      resend = slot.noteAnswer(*answer) && slot.work().has_value();
      // Done under the same lock as the decision, so no other operation can take the slot before
      // resendWork() has posted to it.
      if (resend) slot.beginCall();
    }
  }
  if (lost) announceLost(*lost);
  if (revived) {
    log(logEvent(LogLevel::kInfo, "dispatcher: lost slot ", field("slot", check.config.Name),
                 " answers again"));
    // The slot is free again, so queued work may now go to it.
    startDrainTask();
  }
  if (resend) resendWork(check.config.Name);
}

// Called with the lock held. The slot, the requeued request and the history entry go to save() in
// one set of changes, so no separate save shows the request gone from the slot but not yet queued.
Dispatcher::LostWork Dispatcher::recordLost(DispatcherState& state, Slot& slot, std::string cause) {
  // The repo and issue are copied first, because lose() makes the slot give them up.
  LostWork lost{slot.name(), slot.repo(), slot.issue(), std::nullopt, std::move(cause)};
  lost.work = slot.lose();
  StateChanges changes;
  changes.slots.push_back(slot.record());
  HistoryEntry lost_entry{.time = services_.now(),
                          .kind = history_kind::kLost,
                          .repo = lost.repo,
                          .issue = lost.issue,
                          .slot = lost.slot,
                          .detail = lost.cause};
  if (lost.work) {
    lost_entry.user = lost.work->Evt.User;
    lost_entry.intent = lost.work->Intent;
    // A newer request for the issue, queued meanwhile, supersedes the lost one.
    if (state.findQueued(lost.repo, lost.issue) == state.queue.end()) {
      // Goes ahead of the requests already waiting, since this one had had its turn for a slot.
      state.queue.push_front(*lost.work);
      // Its age in the queue counts from now, not from when it was first queued.
      state.queue.front().queuedAt = steadyNow();
      changes.queue.push_back({QueueChange::Kind::kPushFront, *lost.work});
    }
  }
  changes.history.push_back(std::move(lost_entry));
  save(changes);
  return lost;
}

// Called after the lock is released.
void Dispatcher::announceLost(const LostWork& lost) {
  metrics_.countLostSlot();
  log(logEvent(LogLevel::kWarn, "dispatcher: slot ", field("slot", lost.slot),
               " lost: its listener stopped answering: ", field("error", lost.cause))
          .with("repo", lost.repo)
          .with("issue", lost.issue));
  const std::string text =
      lost.work ? concat("**", lost.slot,
                         "** stopped answering — your request will go to the next free slot: ",
                         lost.work->Intent)
                : concat("**", lost.slot,
                         "** stopped answering — its work on this issue has ended; write a new "
                         "/claude command to have another slot take it up.");
  // The status comment is used only when the request is known; otherwise a separate comment
  // carries the text built above.
  if (statusComments_ && lost.work) {
    statusComments_->lost(lost.repo, lost.issue, lost.slot);
    startStatusFlush();
  } else {
    acknowledge(lost.repo, lost.issue, text, "dispatcher: post lost-slot comment failed: ");
  }
  // Another slot may already be free to take the requeued work.
  startDrainTask();
}

// The caller must have put the slot in the calling phase, with its request known. That phase keeps
// the assignment in place while the lock is released for the post, so the slot found afterwards
// still concerns the same work.
void Dispatcher::resendWork(const std::string& slot_name) {
  SlotHold hold(*this, slot_name);
  SlotConfig config;
  queuedWork work;
  {
    auto state = state_.lock();
    const Slot& slot = state->slots.at(slot_name);
    config = slot.config();
    // Dereferenced without a test: checkListener() resends only when work() has a value.
    work = *slot.work();
  }
  const Status posted = postToSlot(config, dispatchMessageOf(selfURL_, work), SlotCall::kDispatch);
  bool freed = false;
  {
    auto state = state_.lock();
    Slot& slot = state->slots.at(slot_name);
    StateChanges changes;
    // True when the agent reported done during the call: the slot is then free, has to be saved as
    // such, and can take queued work. Otherwise it is busy with the same work as before, and only
    // the history gains an entry.
    freed = slot.endCall();
    hold.settle();
    if (freed) changes.slots.push_back(slot.record());
    changes.history.push_back(posted ? entry(history_kind::kResent, work.Evt, work.Intent,
                                             slot_name, "listener restarted")
                                     : entry(history_kind::kDeliveryFailed, work.Evt, work.Intent,
                                             slot_name, posted.error().message()));
    save(changes);
  }
  if (posted) {
    metrics_.countResend();
    log(logEvent(LogLevel::kInfo, "dispatcher: listener of slot ", field("slot", slot_name),
                 " restarted; sent its work again")
            .with("repo", work.Evt.Repo)
            .with("issue", work.Evt.Issue));
  } else {
    log(logEvent(LogLevel::kWarn, "dispatcher: resending work to slot ", field("slot", slot_name),
                 " failed: ", field("error", posted.error().message()))
            .with("repo", work.Evt.Repo)
            .with("issue", work.Evt.Issue));
  }
  if (freed) startDrainTask();
}

void Dispatcher::stopOverdueWork() {
  // A limit of zero or less turns the time limit off.
  if (options_.maxBusy.count() <= 0) return;
  std::vector<Overdue> overdue;
  {
    auto state = state_.lock();
    // Assignment times are on the system clock, so they are compared with services_.now() and not
    // with the steady clock.
    const TimePoint now = services_.now();
    for (const auto& [name, slot] : state->slots) {
      // A slot with a call on its way is passed over in this round, as is one with no known start,
      // whose age cannot be worked out.
      if (slot.phase() != Slot::Phase::kBusy || !slot.assignedAt()) continue;
      // Reaching the limit exactly counts as overdue: with two hours allowed, work assigned at
      // 10:00 is due at 12:00.
      if (now - *slot.assignedAt() < options_.maxBusy) continue;
      overdue.push_back({name, slot.assignment(), slot.repo(), slot.issue()});
    }
  }
  for (const Overdue& due : overdue) timeOut(due);
}

// Waits for the issue's turn, marks the slot as calling, sends the stop without the lock, then
// frees the slot. The outer block gives the turn back before the drain starts.
void Dispatcher::timeOut(const Overdue& overdue) {
  {
    const IssueTurn turn = awaitTurn(overdue.repo, overdue.issue);
    SlotConfig config;
    std::optional<queuedWork> work;
    {
      auto state = state_.lock();
      Slot& slot = state->slots.at(overdue.slot);
      // Freed, lost or given other work while this waited for its turn.
      if (slot.assignment() != overdue.assignment || slot.phase() != Slot::Phase::kBusy) return;
      slot.beginCall();
      config = slot.config();
      work = slot.work();
    }
    SlotHold hold(*this, overdue.slot);
    const Status posted =
        postToSlot(config, wire::encodeStopMessage(overdue.repo, overdue.issue), SlotCall::kStop);
    // A failed stop does not keep the slot busy: the failure is logged here and entered in the
    // history, and the slot is freed all the same.
    if (!posted) {
      log(logEvent(LogLevel::kWarn, "dispatcher: stop signal to slot ", field("slot", config.Name),
                   " failed: ", field("error", posted.error().message()))
              .with("repo", overdue.repo)
              .with("issue", overdue.issue));
    }
    {
      auto state = state_.lock();
      recordTimedOut(state->slots.at(overdue.slot), work,
                     posted ? std::string() : posted.error().message());
      hold.settle();
    }
    announceTimedOut(overdue, work);
  }
  startDrainTask();
}

// Called with the lock held. The slot's repo and issue are copied into the entry before free()
// clears them, and record() follows free() so that the slot is saved as free.
void Dispatcher::recordTimedOut(Slot& slot, const std::optional<queuedWork>& work,
                                const std::string& stop_failure) {
  StateChanges changes;
  HistoryEntry timed_out{.time = services_.now(),
                         .kind = history_kind::kTimedOut,
                         .repo = slot.repo(),
                         .issue = slot.issue(),
                         .slot = slot.name(),
                         .detail = concat("busy for ", limitText(options_.maxBusy))};
  if (work) {
    timed_out.user = work->Evt.User;
    timed_out.intent = work->Intent;
  }
  if (!stop_failure.empty()) {
    // Built from timed_out's fields, so it has to come before that entry is moved away. Both
    // entries carry the same time, the failed delivery first.
    changes.history.push_back({.time = timed_out.time,
                               .kind = history_kind::kDeliveryFailed,
                               .repo = timed_out.repo,
                               .issue = timed_out.issue,
                               .slot = timed_out.slot,
                               .detail = stop_failure});
  }
  changes.history.push_back(std::move(timed_out));
  // free() works from any phase, so a release reported during the stop call needs no handling of
  // its own.
  slot.free();
  changes.slots.push_back(slot.record());
  save(changes);
}

void Dispatcher::announceTimedOut(const Overdue& overdue, const std::optional<queuedWork>& work) {
  metrics_.countTimeOut();
  log(logEvent(LogLevel::kInfo, "dispatcher: slot ", field("slot", overdue.slot),
               " stopped and marked free after ", limitText(options_.maxBusy), " busy")
          .with("repo", overdue.repo)
          .with("issue", overdue.issue));
  std::string text = concat("**", overdue.slot, "** was stopped after ",
                            limitText(options_.maxBusy), ", the time limit for one request");
  text += work ? concat(": ", work->Intent) : std::string(".");
  // With status comments on and the request known, the status comment takes the place of the text
  // above.
  if (statusComments_ && work) {
    statusComments_->timedOut(overdue.repo, overdue.issue, overdue.slot);
    startStatusFlush();
    return;
  }
  acknowledge(overdue.repo, overdue.issue, text, "dispatcher: post time-out comment failed: ");
}

}  // namespace kelbo::dispatcher

// Handing the oldest queued request to a free slot, outside the lock.
#include "base/log_event.hpp"
#include "base/text.hpp"
#include "dispatcher/dispatcher.hpp"

namespace kelbo::dispatcher {

void Dispatcher::tryDrainQueue(const JustFailed& just_failed) {
  std::string slot_name;
  {
    auto state = state_.lock();
    if (state->queue.empty()) return;
    const wire::wakeupEvent& front = state->queue.front().Evt;
    const IssueTurns::Issue issue{front.Repo, front.Issue};
    Slot* chosen = issue == just_failed.issue ? availableSlot(*state, just_failed.slots)
                                              : availableSlot(*state);
    if (chosen == nullptr) return;
    // A request or stop for the same issue is under way; it starts the drain again when done.
    if (!state->turns.idle(issue)) {
      state->turns.deferDrain();
      return;
    }
    const queuedWork work = std::move(state->queue.front());
    state->queue.pop_front();
    state->turns.startHandOut(issue);
    // Reserve the slot for this request until the outcome is recorded, so that nothing else
    // can hand it work meanwhile.
    chosen->reserve({work, true});
    StateChanges changes;
    changes.slots.push_back(chosen->record());
    changes.queue.push_back({QueueChange::Kind::kRemove, work});
    save(changes);
    slot_name = chosen->name();
  }
  handOut(slot_name);
}

void Dispatcher::giveUpHandOut(DispatcherState& state, Slot& slot, StateChanges& changes) {
  const HandOut handing = *slot.handOut();
  const queuedWork& work = handing.work;
  auto& queue = state.queue;
  // A request for the issue that was queued while this one was on its way (or, after a
  // restart, the one its user was told is queued) supersedes it; otherwise it goes back to
  // the front.
  if (handing.fromQueue && state.findQueued(work.Evt.Repo, work.Evt.Issue) == queue.end()) {
    queue.push_front(work);
    changes.queue.push_back({QueueChange::Kind::kPushFront, work});
  }
  slot.free();
  changes.slots.push_back(slot.record());
}

void Dispatcher::handOut(const std::string& slot_name) {
  SlotHold hold(*this, slot_name);
  SlotConfig slot;
  HandOut handing;
  {
    auto state = state_.lock();
    const Slot& reserved = state->slots.at(slot_name);
    slot = reserved.config();
    handing = *reserved.handOut();
  }
  const queuedWork& work = handing.work;
  const wire::wakeupEvent& event = work.Evt;
  const std::string message = wire::encodeDispatchMessage(
      {selfURL_, work.Intent, event.Issue, event.Repo, event.Title, event.User});
  const Status outcome = callSlot(slot, message, "dispatcher: queue drain: ");
  bool drain = false;
  {
    auto state = state_.lock();
    Slot& reserved = state->slots.at(slot.Name);
    StateChanges changes;
    if (outcome) {
      const TimePoint assigned_at = services_.now();
      reserved.assign(assigned_at);
      changes.slots.push_back(reserved.record());
      // A hand-out resumed after a restart may have a queued copy of its issue behind it;
      // left there, it would hand the issue to a second slot.
      auto& queue = state->queue;
      const auto stale = state->findQueued(event.Repo, event.Issue);
      if (stale != queue.end()) {
        changes.queue.push_back({QueueChange::Kind::kRemove, *stale});
        queue.erase(stale);
      }
      HistoryEntry drained = entry(history_kind::kDrained, event, work.Intent, slot.Name);
      drained.time = assigned_at;
      changes.history.push_back(std::move(drained));
    } else {
      giveUpHandOut(*state, reserved, changes);
      passOver(reserved);
      changes.history.push_back(entry(history_kind::kDeliveryFailed, event, work.Intent, slot.Name,
                                      outcome.error().message()));
    }
    hold.settle();
    save(changes);
    drain = state->turns.finishHandOut({event.Repo, event.Issue});
  }
  turnFinished_.notify_all();
  if (drain) startDrainTask();
  if (!outcome) return;

  metrics_.countAssignment();
  log(logEvent(LogLevel::kInfo,
               "dispatcher: queue drain: assigned issue=", field("issue", event.Issue),
               " repo=", field("repo", event.Repo), " to slot=", field("slot", slot.Name))
          .with("user", event.User));
  if (statusComments_) {
    statusComments_->working(event.Repo, event.Issue, event.User, work.Intent, slot.Name);
    startStatusFlush();
  }
  acknowledgeRequest(
      event.Repo, event.Issue,
      concat("Picked up by **", slot.Name, "** — I'll get started on: ", work.Intent),
      "dispatcher: post queue-drain ack failed: ");
}

}  // namespace kelbo::dispatcher

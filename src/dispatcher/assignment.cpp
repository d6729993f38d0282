// Placing a new request: follow-up to the issue's busy slot, a free slot, or the queue.
#include <algorithm>
#include <optional>
#include <set>

#include "base/log_event.hpp"
#include "base/text.hpp"
#include "dispatcher/dispatcher.hpp"

namespace kelbo::dispatcher {
namespace {

// The result points into the shared slot map, so it may be used only while the caller holds the
// state lock; place() copies the slot's name before letting the lock go. Null means that no slot
// is busy with this repo and issue.
Slot* findBusySlot(DispatcherState& state, const std::string& repo, std::int64_t issue) {
  for (auto& entry : state.slots) {
    if (entry.second.isBusyWith(repo, issue)) return &entry.second;
  }
  return nullptr;
}

}  // namespace

// The outcome of place(), carried out of the state lock so that dispatchIssue() can count it,
// report it and decide on a drain. The slot name stays empty for kQueued and kUpdated, the two
// outcomes in which no slot has the request.
struct Dispatcher::Placement {
  enum class Kind { kFollowUp, kAssigned, kQueued, kUpdated, kDropped };
  Kind kind = Kind::kQueued;
  std::string slot;
  // Set just for a new queue entry, and counts that entry: a request pushed behind two others
  // reports 3. It stays 0 for the other kinds.
  std::int64_t queueLength = 0;
  bool removedStaleEntry = false;
  bool freedSlot = false;  // a release that came during the follow-up took effect
  // Slots that failed this request and went back to the free ones.
  std::set<std::string> gaveUp;
};

// Sends the message to the slot that already works on the issue. place() must have called
// beginCall() on that slot under the lock; the endCall() below is its counterpart. The lock is not
// held during the post, so a slow slot does not hold up other requests.
Dispatcher::Placement Dispatcher::followUp(const std::string& slot_name,
                                           const wire::wakeupEvent& event,
                                           const std::string& intent, const std::string& message) {
  SlotHold hold(*this, slot_name);
  Placement placement;
  placement.slot = slot_name;
  // The temporary lock lives to the end of this statement, so the config is copied out before the
  // network call starts.
  const SlotConfig config = state_.lock()->slots.at(slot_name).config();
  const Status posted = postToSlot(config, message, SlotCall::kDispatch);
  if (!posted) {
    log(logEvent(LogLevel::kWarn, "dispatcher: sticky slot ", field("slot", slot_name),
                 " unreachable: ", field("error", posted.error().message()))
            .with("repo", event.Repo)
            .with("issue", event.Issue));
  }
  auto state = state_.lock();
  Slot& slot = state->slots.at(slot_name);
  StateChanges changes;
  // A release that arrives while the call is out waits for endCall(). When it takes effect here
  // the slot has changed, so its record must be saved, and freedSlot makes dispatchIssue() start a
  // drain.
  if (slot.endCall()) {
    changes.slots.push_back(slot.record());
    placement.freedSlot = true;
  }
  hold.settle();
  // A failed follow-up is neither queued nor tried on another slot. It ends as kDropped, and
  // report() tells the user.
  placement.kind = posted ? Placement::Kind::kFollowUp : Placement::Kind::kDropped;
  changes.history.push_back(posted ? entry(history_kind::kFollowUp, event, intent, slot_name)
                                   : entry(history_kind::kDeliveryFailed, event, intent, slot_name,
                                           posted.error().message()));
  // The lock is still held here, so no other request can change the slot between the change above
  // and its save.
  save(changes);
  return placement;
}

// Works on the queue by reference, so the caller must hold the state lock. An issue that is
// already queued keeps its single entry: with issues 1 and 2 waiting, a new request for issue 1
// leaves the length at 2 and issue 1 in front, now with the new intent.
Dispatcher::Placement Dispatcher::enqueue(DispatcherState& state, const wire::wakeupEvent& event,
                                          const std::string& intent) {
  Placement placement;
  StateChanges changes;
  auto& queue = state.queue;
  const auto queued = state.findQueued(event.Repo, event.Issue);
  if (queued != queue.end()) {
    // Just the event and the intent are replaced. The entry's position and the time it was queued
    // stay, so asking again does not cost the user their place.
    queued->Evt = event;
    queued->Intent = intent;
    placement.kind = Placement::Kind::kUpdated;
    changes.queue.push_back({QueueChange::Kind::kUpdate, *queued});
    changes.history.push_back(entry(history_kind::kQueued, event, intent, "", "updated"));
  } else {
    queue.push_back(queuedWork{event, intent, steadyNow()});
    placement.queueLength = static_cast<std::int64_t>(queue.size());
    changes.queue.push_back({QueueChange::Kind::kPushBack, queue.back()});
    changes.history.push_back(entry(history_kind::kQueued, event, intent));
  }
  save(changes);
  return placement;
}

// Turns the reservation made by place() into an assignment once the slot has accepted the message.
// The caller must still hold the lock under which it looked the slot up.
Dispatcher::Placement Dispatcher::assign(DispatcherState& state, Slot& slot,
                                         const wire::wakeupEvent& event,
                                         const std::string& intent) {
  Placement placement;
  placement.kind = Placement::Kind::kAssigned;
  placement.slot = slot.name();
  // Read once and used for both the slot and the history entry, so that the two carry the same
  // moment.
  const TimePoint assigned_at = services_.now();
  slot.assign(assigned_at);
  StateChanges changes;
  changes.slots.push_back(slot.record());
  auto& queue = state.queue;
  const auto stale = state.findQueued(event.Repo, event.Issue);
  // The slot has the newest request; an older queued copy would hand the issue to a second
  // slot later.
  if (stale != queue.end()) {
    // The change must be built before the erase, after which the iterator is no longer valid.
    changes.queue.push_back({QueueChange::Kind::kRemove, *stale});
    queue.erase(stale);
    placement.removedStaleEntry = true;
  }
  HistoryEntry assigned = entry(history_kind::kAssigned, event, intent, slot.name());
  assigned.time = assigned_at;
  changes.history.push_back(std::move(assigned));
  save(changes);
  return placement;
}

// Tries the free slots one at a time, each reserved while it is called without the lock.
Dispatcher::Placement Dispatcher::place(const wire::wakeupEvent& event, const std::string& intent,
                                        const std::string& message) {
  // Names of the slots that failed this request. Each turn of the loop either returns or adds a
  // name. If two slots fail and no other is on offer, the third turn queues the request with both
  // names in gaveUp.
  std::set<std::string> tried;
  for (;;) {
    SlotConfig candidate;
    std::string sticky;
    {
      auto state = state_.lock();
      // The look for a busy slot comes first, so that an issue already being worked on gets a
      // follow-up and not a second slot. It is repeated on each turn because the state may have
      // changed while the lock was released.
      if (Slot* busy = findBusySlot(*state, event.Repo, event.Issue)) {
        // Begun under the same lock as the look-up, so a release cannot slip in between finding
        // the slot and calling it.
        busy->beginCall();
        sticky = busy->name();
      } else if (Slot* slot = availableSlot(*state, tried)) {
        // The reservation holds the request itself and is saved before the lock goes, so the slot
        // is already marked as taken when the call to it starts.
        slot->reserve({queuedWork{event, intent, {}}, false});
        StateChanges changes;
        changes.slots.push_back(slot->record());
        save(changes);
        candidate = slot->config();
      } else {
        // Queued under the same lock that found no slot, so none can become free unnoticed between
        // the look and the push.
        Placement queued = enqueue(*state, event, intent);
        queued.gaveUp = std::move(tried);
        return queued;
      }
    }
    // followUp() takes the state lock itself, so it may run only after the block above has
    // released it.
    if (!sticky.empty()) return followUp(sticky, event, intent, message);

    // Covers the time in which the slot is reserved but the lock is not held. It is settled below
    // as soon as the lock is back and this code decides the slot's state itself.
    SlotHold hold(*this, candidate.Name);
    const Status delivered = callSlot(candidate, message, "dispatcher: ");
    auto state = state_.lock();
    Slot& slot = state->slots.at(candidate.Name);
    hold.settle();
    if (delivered) {
      Placement assigned = assign(*state, slot, event, intent);
      assigned.gaveUp = std::move(tried);
      return assigned;
    }
    // Undoes the reservation: the slot is freed, saved and passed over, and the failure goes into
    // the history. The loop then looks again with this name excluded through the tried set.
    tried.insert(candidate.Name);
    StateChanges changes;
    slot.free();
    changes.slots.push_back(slot.record());
    passOver(slot);
    changes.history.push_back(entry(history_kind::kDeliveryFailed, event, intent, candidate.Name,
                                    delivered.error().message()));
    save(changes);
  }
}

// Checks the slot's identity before posting, so the message does not go to a slot that fails the
// check. The first failure is logged and returned. No dispatcher state is changed here; freeing or
// assigning the slot is left to the caller.
Status Dispatcher::callSlot(const SlotConfig& slot, const std::string& message,
                            std::string_view log_prefix) {
  if (Status verified = verifySlotIdentity(slot); !verified) {
    log(logEvent(LogLevel::kWarn, log_prefix, "slot ", field("slot", slot.Name),
                 " identity check failed: ", field("error", verified.error().message())));
    return verified;
  }
  if (Status posted = postToSlot(slot, message, SlotCall::kDispatch); !posted) {
    log(logEvent(LogLevel::kWarn, log_prefix, "slot ", field("slot", slot.Name),
                 " unreachable: ", field("error", posted.error().message())));
    return posted;
  }
  return success();
}

// Encodes the message once, so that each slot tried gets the same text, then places the request
// and reports the outcome within the issue's turn.
void Dispatcher::dispatchIssue(const wire::wakeupEvent& event, const std::string& intent) {
  const std::string message = wire::encodeDispatchMessage(
      {selfURL_, intent, event.Issue, event.Repo, event.Title, event.User});
  // Declared outside the block because the drain decision needs the placement after the turn has
  // ended.
  std::optional<Placement> placement;
  {
    // The turn lasts until the acknowledgement is out, so that one issue's comments come in
    // the order of its requests.
    const IssueTurn turn = awaitTurn(event.Repo, event.Issue);
    placement = place(event, intent, message);
    // Both kinds went to a slot already busy with the issue, whether or not the message arrived.
    // An assigned request is counted twice, once as a dispatch and once as an assignment.
    const bool follow_up = placement->kind == Placement::Kind::kFollowUp ||
                           placement->kind == Placement::Kind::kDropped;
    metrics_.countCommand(follow_up ? CommandKind::kFollowUp : CommandKind::kDispatch);
    if (placement->kind == Placement::Kind::kAssigned) metrics_.countAssignment();
    report(event, intent, *placement);
  }
  // A slot freed during the follow-up, or given up by this request, may now take queued work.
  if (!placement->gaveUp.empty() || placement->freedSlot) {
    startDrainTask({{event.Repo, event.Issue}, std::move(placement->gaveUp)});
  }
}

// Logs the outcome and answers the user with a text for each kind. kDropped has no log line here
// because followUp() has already logged the failure.
void Dispatcher::report(const wire::wakeupEvent& event, const std::string& intent,
                        const Placement& placement) {
  const std::string& repo = event.Repo;
  const std::int64_t issue = event.Issue;
  const std::string& slot_name = placement.slot;
  if (statusComments_) reportInStatusComment(event, intent, placement);
  switch (placement.kind) {
    case Placement::Kind::kFollowUp:
      log(logEvent(LogLevel::kInfo,
                   "dispatcher: routed follow-up for issue=", field("issue", issue),
                   " repo=", field("repo", repo), " to existing slot=", field("slot", slot_name))
              .with("user", event.User));
      acknowledgeRequest(repo, issue,
                         concat("**", slot_name, "** received your follow-up: ", intent),
                         "dispatcher: post follow-up ack comment failed: ");
      break;
    case Placement::Kind::kAssigned:
      log(logEvent(LogLevel::kInfo, "dispatcher: assigned issue=", field("issue", issue),
                   " repo=", field("repo", repo), " to slot=", field("slot", slot_name))
              .with("user", event.User));
      if (placement.removedStaleEntry) {
        log(logEvent(LogLevel::kInfo,
                     "dispatcher: removed queued request for assigned issue: repo=",
                     field("repo", repo), " issue=", field("issue", issue)));
      }
      acknowledgeRequest(repo, issue,
                         concat("Picked up by **", slot_name, "** — I'll get started on: ", intent),
                         "dispatcher: post ack comment failed: ");
      break;
    case Placement::Kind::kQueued:
      log(logEvent(LogLevel::kInfo, "dispatcher: queued issue=", field("issue", issue),
                   " repo=", field("repo", repo),
                   " (queue len=", field("queue_length", placement.queueLength), ")")
              .with("user", event.User));
      acknowledgeRequest(
          repo, issue,
          "All slots are currently busy — your request has been queued and will be picked "
          "up when one becomes available.",
          "dispatcher: post queued-ack comment failed: ");
      break;
    case Placement::Kind::kUpdated:
      log(logEvent(LogLevel::kInfo, "dispatcher: updated queued intent for issue=",
                   field("issue", issue), " repo=", field("repo", repo))
              .with("user", event.User));
      acknowledgeRequest(repo, issue,
                         concat("Your request is already queued — updated the intent to: ", intent),
                         "dispatcher: post queue-update-ack comment failed: ");
      break;
    case Placement::Kind::kDropped:
      // The user would otherwise never learn that the follow-up went nowhere.
      acknowledgeRequest(
          repo, issue,
          concat("**", slot_name,
                 "** could not be reached — your follow-up was not delivered: ", intent),
          "dispatcher: post follow-up failure comment failed: ");
      break;
  }
}

// Must be called only when statusComments_ is set, as report() checks. The two follow-up kinds try
// to add a line first and call working() only if addLine() returns false. Queued and updated
// requests share one call, since both show the latest intent as waiting.
void Dispatcher::reportInStatusComment(const wire::wakeupEvent& event, const std::string& intent,
                                       const Placement& placement) {
  const std::string& repo = event.Repo;
  const std::int64_t issue = event.Issue;
  switch (placement.kind) {
    case Placement::Kind::kFollowUp:
      if (!statusComments_->addLine(repo, issue,
                                    concat("Follow-up by @", event.User, ": ", intent)))
        statusComments_->working(repo, issue, event.User, intent, placement.slot);
      break;
    case Placement::Kind::kAssigned:
      statusComments_->working(repo, issue, event.User, intent, placement.slot);
      break;
    case Placement::Kind::kQueued:
    case Placement::Kind::kUpdated:
      statusComments_->queued(repo, issue, event.User, intent);
      break;
    case Placement::Kind::kDropped:
      if (!statusComments_->addLine(repo, issue,
                                    concat("Follow-up by @", event.User, " not delivered (**",
                                           placement.slot, "** could not be reached): ", intent)))
        statusComments_->working(repo, issue, event.User, intent, placement.slot);
      break;
  }
  startStatusFlush();
}

}  // namespace kelbo::dispatcher

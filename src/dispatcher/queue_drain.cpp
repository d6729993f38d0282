// Handing the oldest queued request to a free slot, outside the lock.
#include "base/text.hpp"
#include "dispatcher/dispatcher.hpp"

namespace kelbo::dispatcher {

void Dispatcher::tryDrainQueue() {
  queuedWork work;
  SlotConfig slot;
  {
    auto state = state_.lock();
    if (state->queue.empty()) return;
    slotState* chosen = nullptr;
    for (auto& entry : state->slots) {
      if (entry.second.isFree()) {
        chosen = &entry.second;
        break;
      }
    }
    if (chosen == nullptr) return;
    work = std::move(state->queue.front());
    state->queue.pop_front();
    // Reserve the slot for this request until the outcome is recorded, so that nothing else
    // can hand it work meanwhile.
    chosen->handOutTicket = ++state->lastHandOutTicket;
    chosen->Status = kStatusBusy;
    chosen->AssignedRepo = work.Evt.Repo;
    chosen->AssignedIssue = work.Evt.Issue;
    slot = chosen->Config;
  }

  const wire::wakeupEvent& event = work.Evt;
  const std::string message = wire::encodeDispatchMessage(
      {selfURL_, work.Intent, event.Issue, event.Repo, event.Title, event.User});
  Status outcome = verifySlotIdentity(slot);
  if (!outcome) {
    log(concat("dispatcher: queue drain: slot ", slot.Name, " identity check failed: ",
               outcome.error().message()));
  } else if (outcome = postToSlot(slot, message); !outcome) {
    log(concat("dispatcher: queue drain: slot ", slot.Name, " unreachable: ",
               outcome.error().message()));
  }
  {
    auto state = state_.lock();
    if (!outcome) state->queue.push_front(work);
    slotState& reserved = state->slots.at(slot.Name);
    if (outcome) {
      reserved.AssignedAt = services_.now();
    } else {
      reserved.Status = kStatusFree;
      reserved.AssignedIssue = 0;
      reserved.AssignedRepo.clear();
    }
    reserved.handOutTicket = 0;
  }
  handOutFinished_.notify_all();
  if (!outcome) return;

  log(concat("dispatcher: queue drain: assigned issue=", event.Issue, " repo=", event.Repo,
             " to slot=", slot.Name));
  comment(event.Repo, event.Issue,
          concat("Picked up by **", slot.Name, "** — I'll get started on: ", work.Intent),
          "dispatcher: post queue-drain ack failed: ");
}

}  // namespace kelbo::dispatcher

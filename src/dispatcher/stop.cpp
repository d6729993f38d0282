// Stopping the work on an issue: its busy slot and its queued request.
#include <optional>

#include "base/log_event.hpp"
#include "base/text.hpp"
#include "dispatcher/dispatcher.hpp"

namespace kelbo::dispatcher {

struct Dispatcher::Stopped {
  std::optional<SlotConfig> slot;  // the slot that was stopped and freed
  bool dequeued = false;
};

// The issue's turn lasts only as long as the lambda. Logging and the start of the drain come after
// it has been given up.
void Dispatcher::stopSlotForIssue(const std::string& repo, std::int64_t issue) {
  const Stopped stopped = [&] {
    const IssueTurn turn = awaitTurn(repo, issue);
    return stopInTurn(repo, issue);
  }();
  if (stopped.slot) {
    log(logEvent(LogLevel::kInfo, "dispatcher: slot ", field("slot", stopped.slot->Name),
                 " marked free after stop")
            .with("repo", repo)
            .with("issue", issue));
  }
  if (stopped.dequeued) {
    log(logEvent(LogLevel::kInfo, "dispatcher: removed queued request for stop: repo=",
                 field("repo", repo), " issue=", field("issue", issue)));
  }
  if (stopped.slot) {
    // A freed slot makes room for queued work, so it starts a drain. Removing a queued request
    // alone frees no slot and starts none.
    startDrainTask();
  } else if (!stopped.dequeued) {
    log(logEvent(LogLevel::kInfo, "dispatcher: no busy slot found for stop: repo=",
                 field("repo", repo), " issue=", field("issue", issue)));
  }
}

// Works in three steps: mark the busy slot under the lock, send the stop message without the lock,
// then take the lock again to free the slot and clean the queue. A slow slot therefore does not
// block other users of the state. The caller must hold the issue's turn.
Dispatcher::Stopped Dispatcher::stopInTurn(const std::string& repo, std::int64_t issue) {
  Stopped stopped;
  {
    auto state = state_.lock();
    for (auto& entry : state->slots) {
      Slot& slot = entry.second;
      if (!slot.isBusyWith(repo, issue)) continue;
      // Kept from other work until the stop message has gone out.
      slot.beginCall();
      // A copy of the configuration, because it is used after the lock is released.
      stopped.slot = slot.config();
      break;
    }
  }
  std::optional<SlotHold> hold;
  if (stopped.slot) hold.emplace(*this, stopped.slot->Name);
  wire::wakeupEvent subject;
  subject.Repo = repo;
  subject.Issue = issue;
  StateChanges changes;
  if (stopped.slot) {
    const std::string message = wire::encodeStopMessage(repo, issue);
    // A failed post does not end the stop. It is logged and put in the history, and the slot is
    // still freed below.
    if (const Status posted = postToSlot(*stopped.slot, message, SlotCall::kStop); !posted) {
      log(logEvent(LogLevel::kWarn, "dispatcher: stop signal to slot ",
                   field("slot", stopped.slot->Name),
                   " failed: ", field("error", posted.error().message()))
              .with("repo", repo)
              .with("issue", issue));
      changes.history.push_back(entry(history_kind::kDeliveryFailed, subject, "",
                                      stopped.slot->Name, posted.error().message()));
    }
  }
  auto state = state_.lock();
  if (stopped.slot) {
    // Looked up again by name, since the reference from the first block must not be used once its
    // lock is gone.
    Slot& slot = state->slots.at(stopped.slot->Name);
    slot.free();
    hold->settle();
    changes.slots.push_back(slot.record());
    changes.history.push_back(entry(history_kind::kStopped, subject, "", stopped.slot->Name));
  }
  // The queue is searched even when a slot was stopped, because the issue can have both a busy
  // slot and a queued request.
  auto& queue = state->queue;
  const auto queued = state->findQueued(repo, issue);
  if (queued != queue.end()) {
    changes.queue.push_back({QueueChange::Kind::kRemove, *queued});
    queue.erase(queued);
    stopped.dequeued = true;
    // A stopped slot has already written its kStopped entry, so the dequeue adds one only when
    // there was no slot.
    if (!stopped.slot)
      changes.history.push_back(entry(history_kind::kStopped, subject, "", "", "dequeued"));
  }
  if (!stopped.slot && !stopped.dequeued) {
    changes.history.push_back(
        entry(history_kind::kRefused, subject, "", "", "no busy slot for stop"));
  }
  // Saved while the lock is still held, so no other change to the state can come between this one
  // and its saving.
  save(changes);
  return stopped;
}

}  // namespace kelbo::dispatcher

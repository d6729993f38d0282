// Stopping the work on an issue: its busy slot and its queued request.
#include <algorithm>
#include <optional>

#include "base/log_event.hpp"
#include "base/text.hpp"
#include "dispatcher/dispatcher.hpp"

namespace kelbo::dispatcher {

void Dispatcher::stopSlotForIssue(const std::string& repo, std::int64_t issue) {
  const std::string message = wire::encodeStopMessage(repo, issue);
  const IssueTurns::Issue turn = awaitTurn(repo, issue);
  std::optional<SlotConfig> stopping;
  {
    auto state = state_.lock();
    for (auto& entry : state->slots) {
      slotState& slot = entry.second;
      if (!slot.isBusyWith(repo, issue)) continue;
      // Kept from other work until the stop message has gone out.
      slot.handOutTicket = ++state->lastHandOutTicket;
      stopping = slot.Config;
      break;
    }
  }
  wire::wakeupEvent subject;
  subject.Repo = repo;
  subject.Issue = issue;
  StateChanges changes;
  if (stopping) {
    if (const Status posted = postToSlot(*stopping, message, SlotCall::kStop); !posted) {
      log(logEvent(LogLevel::kWarn, "dispatcher: stop signal to slot ",
                   field("slot", stopping->Name),
                   " failed: ", field("error", posted.error().message()))
              .with("repo", repo)
              .with("issue", issue));
      changes.history.push_back(entry(history_kind::kDeliveryFailed, subject, "", stopping->Name,
                                      posted.error().message()));
    }
  }
  bool dequeued = false;
  {
    auto state = state_.lock();
    if (stopping) {
      slotState& slot = state->slots.at(stopping->Name);
      slot.handOutTicket = 0;
      slot.Status = kStatusFree;
      slot.AssignedIssue = 0;
      slot.AssignedRepo.clear();
      if (std::exchange(slot.releaseAfterUse, false)) slot.AssignedAt.reset();
      changes.slots.push_back(recordOf(*state, slot));
      changes.history.push_back(entry(history_kind::kStopped, subject, "", stopping->Name));
    }
    auto& queue = state->queue;
    const auto queued = state->findQueued(repo, issue);
    if (queued != queue.end()) {
      changes.queue.push_back({QueueChange::Kind::kRemove, *queued});
      queue.erase(queued);
      dequeued = true;
      if (!stopping)
        changes.history.push_back(entry(history_kind::kStopped, subject, "", "", "dequeued"));
    }
    if (!stopping && !dequeued) {
      changes.history.push_back(
          entry(history_kind::kRefused, subject, "", "", "no busy slot for stop"));
    }
    save(changes);
  }
  finishTurn(turn);
  if (stopping) {
    log(logEvent(LogLevel::kInfo, "dispatcher: slot ", field("slot", stopping->Name),
                 " marked free after stop")
            .with("repo", repo)
            .with("issue", issue));
  }
  if (dequeued) {
    log(logEvent(LogLevel::kInfo, "dispatcher: removed queued request for stop: repo=",
                 field("repo", repo), " issue=", field("issue", issue)));
  }
  if (stopping) {
    startDrainTask();
  } else if (!dequeued) {
    log(logEvent(LogLevel::kInfo, "dispatcher: no busy slot found for stop: repo=",
                 field("repo", repo), " issue=", field("issue", issue)));
  }
}

}  // namespace kelbo::dispatcher

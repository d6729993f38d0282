// Placing a new request: follow-up to the issue's busy slot, a free slot, or the queue.
#include <algorithm>

#include "base/text.hpp"
#include "dispatcher/dispatcher.hpp"

namespace kelbo::dispatcher {
namespace {

enum class Placement { followUp, assigned, queued, updated, dropped };

slotState* findBusySlot(DispatcherState& state, const std::string& repo, std::int64_t issue) {
  for (auto& entry : state.slots) {
    if (entry.second.isBusyWith(repo, issue)) return &entry.second;
  }
  return nullptr;
}

}  // namespace

void Dispatcher::dispatchIssue(const wire::wakeupEvent& event, const std::string& intent) {
  const std::string message = wire::encodeDispatchMessage(
      {selfURL_, intent, event.Issue, event.Repo, event.Title, event.User});
  Placement placement = Placement::queued;
  std::string slot_name;
  std::int64_t queue_length = 0;
  bool removed_stale_entry = false;
  {
    auto state = state_.lock();
    waitForHandOuts(state, event.Repo, event.Issue);
    if (slotState* sticky = findBusySlot(*state, event.Repo, event.Issue)) {
      slot_name = sticky->Config.Name;
      const Status posted = postToSlot(sticky->Config, message);
      if (posted) {
        placement = Placement::followUp;
      } else {
        log(concat("dispatcher: sticky slot ", slot_name, " unreachable: ", posted.error().message()));
        placement = Placement::dropped;
      }
    } else {
      for (auto& entry : state->slots) {
        slotState& slot = entry.second;
        if (!slot.isFree()) continue;
        if (const Status verified = verifySlotIdentity(slot.Config); !verified) {
          log(concat("dispatcher: slot ", slot.Config.Name, " identity check failed: ",
                     verified.error().message()));
          continue;
        }
        if (const Status posted = postToSlot(slot.Config, message); !posted) {
          log(concat("dispatcher: slot ", slot.Config.Name, " unreachable: ",
                     posted.error().message()));
          continue;
        }
        slot.Status = kStatusBusy;
        slot.AssignedIssue = event.Issue;
        slot.AssignedRepo = event.Repo;
        slot.AssignedAt = services_.now();
        slot_name = slot.Config.Name;
        placement = Placement::assigned;
        break;
      }
      auto& queue = state->queue;
      const auto entry = std::find_if(queue.begin(), queue.end(), [&](const queuedWork& work) {
        return work.matches(event.Repo, event.Issue);
      });
      if (placement == Placement::assigned) {
        // The slot has the newest request; an older queued copy would hand the issue to a
        // second slot later.
        if (entry != queue.end()) {
          queue.erase(entry);
          removed_stale_entry = true;
        }
      } else if (entry != queue.end()) {
        entry->Evt = event;
        entry->Intent = intent;
        placement = Placement::updated;
      } else {
        queue.push_back(queuedWork{event, intent});
        queue_length = static_cast<std::int64_t>(queue.size());
      }
    }
  }

  const std::string& repo = event.Repo;
  const std::int64_t issue = event.Issue;
  switch (placement) {
    case Placement::followUp:
      log(concat("dispatcher: routed follow-up for issue=", issue, " repo=", repo,
                 " to existing slot=", slot_name));
      comment(repo, issue, concat("**", slot_name, "** received your follow-up: ", intent),
              "dispatcher: post follow-up ack comment failed: ");
      break;
    case Placement::assigned:
      log(concat("dispatcher: assigned issue=", issue, " repo=", repo, " to slot=", slot_name));
      if (removed_stale_entry) {
        log(concat("dispatcher: removed queued request for assigned issue: repo=", repo,
                   " issue=", issue));
      }
      comment(repo, issue, concat("Picked up by **", slot_name, "** — I'll get started on: ", intent),
              "dispatcher: post ack comment failed: ");
      break;
    case Placement::queued:
      log(concat("dispatcher: queued issue=", issue, " repo=", repo, " (queue len=", queue_length,
                 ")"));
      comment(repo, issue,
              "All slots are currently busy — your request has been queued and will be picked "
              "up when one becomes available.",
              "dispatcher: post queued-ack comment failed: ");
      break;
    case Placement::updated:
      log(concat("dispatcher: updated queued intent for issue=", issue, " repo=", repo));
      comment(repo, issue, concat("Your request is already queued — updated the intent to: ", intent),
              "dispatcher: post queue-update-ack comment failed: ");
      break;
    case Placement::dropped:
      // The user would otherwise never learn that the follow-up went nowhere.
      comment(repo, issue,
              concat("**", slot_name, "** could not be reached — your follow-up was not delivered: ",
                     intent),
              "dispatcher: post follow-up failure comment failed: ");
      break;
  }
}

}  // namespace kelbo::dispatcher

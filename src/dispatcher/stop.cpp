// Stopping the work on an issue: its busy slot and its queued request.
#include <algorithm>

#include "base/text.hpp"
#include "dispatcher/dispatcher.hpp"

namespace kelbo::dispatcher {

void Dispatcher::stopSlotForIssue(const std::string& repo, std::int64_t issue) {
  const std::string message = wire::encodeStopMessage(repo, issue);
  bool freed = false;
  bool dequeued = false;
  {
    auto state = state_.lock();
    waitForHandOuts(state, repo, issue);
    for (auto& entry : state->slots) {
      slotState& slot = entry.second;
      if (!slot.isBusyWith(repo, issue)) continue;
      if (const Status posted = postToSlot(slot.Config, message); !posted) {
        log(concat("dispatcher: stop signal to slot ", slot.Config.Name, " failed: ",
                   posted.error().message()));
      }
      slot.Status = kStatusFree;
      slot.AssignedIssue = 0;
      slot.AssignedRepo.clear();
      log(concat("dispatcher: slot ", slot.Config.Name, " marked free after stop"));
      freed = true;
      break;
    }
    auto& queue = state->queue;
    const auto entry = std::find_if(queue.begin(), queue.end(), [&](const queuedWork& work) {
      return work.matches(repo, issue);
    });
    if (entry != queue.end()) {
      queue.erase(entry);
      dequeued = true;
    }
  }
  if (dequeued) {
    log(concat("dispatcher: removed queued request for stop: repo=", repo, " issue=", issue));
  }
  if (freed) {
    startDrainTask();
  } else if (!dequeued) {
    log(concat("dispatcher: no busy slot found for stop: repo=", repo, " issue=", issue));
  }
}

}  // namespace kelbo::dispatcher

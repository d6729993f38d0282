// Taking over the state saved by an earlier run.
#include "base/log_event.hpp"
#include "base/text.hpp"
#include "dispatcher/dispatcher.hpp"

namespace kelbo::dispatcher {
namespace {

LogEvent droppedLine(const SlotRecord& record) {
  if (record.status != kStatusBusy) {
    return logEvent(LogLevel::kWarn, "dispatcher: dropping saved slot ", field("slot", record.name),
                    " (no longer configured)");
  }
  return logEvent(LogLevel::kWarn, "dispatcher: dropping saved slot ", field("slot", record.name),
                  " (no longer configured, held issue=", field("issue", record.issue),
                  " repo=", field("repo", record.repo), ")");
}

}  // namespace

void Dispatcher::restore(const SavedState& saved) {
  std::vector<LogEvent> lines;
  std::vector<std::string> resumed;
  {
    auto state = state_.lock();
    StateChanges changes;
    const auto restored_at = steadyNow();
    for (const std::int64_t id : saved.handledComments) state->handled.rememberId(id);
    for (const queuedWork& work : saved.queue) {
      state->queue.push_back(work);
      state->queue.back().queuedAt = restored_at;
    }
    for (const SlotRecord& record : saved.slots) {
      const auto found = state->slots.find(record.name);
      if (found == state->slots.end()) {
        lines.push_back(droppedLine(record));
        changes.droppedSlots.push_back(record.name);
        if (record.pending) {
          // Whether it arrived is unknown and its slot is gone: it waits for another one.
          state->queue.push_front(*record.pending);
          state->queue.front().queuedAt = restored_at;
          changes.queue.push_back({QueueChange::Kind::kPushFront, *record.pending});
        }
        continue;
      }
      Slot& slot = found->second;
      slot.takeRecord(record);
      if (!record.pending) continue;
      // A hand-out cut short: it goes to the same slot again, which may already have it,
      // so that no other slot takes the issue meanwhile.
      slot.reserve({*record.pending, true});
      state->turns.startHandOut({record.pending->Evt.Repo, record.pending->Evt.Issue});
      resumed.push_back(record.name);
      lines.push_back(logEvent(LogLevel::kInfo, "dispatcher: resuming hand-out of issue=",
                               field("issue", record.pending->Evt.Issue),
                               " repo=", field("repo", record.pending->Evt.Repo),
                               " to slot=", field("slot", record.name)));
    }
    for (const auto& entry : state->slots) changes.slots.push_back(entry.second.record());
    save(changes);
  }
  if (statusComments_) {
    statusComments_->restore(saved.statusComments);
    startStatusFlush();
  }
  for (const LogEvent& line : lines) log(line);
  for (const std::string& name : resumed) {
    services_.drainTasks->start([this, name] { handOut(name); });
  }
  startDrainTask();
}

}  // namespace kelbo::dispatcher

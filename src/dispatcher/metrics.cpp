/*
 * Keeps the dispatcher's figures and renders them as one text page. Handlers bump counters and
 * histograms at any time, while exposition() reads them one after another, so a page is not a
 * snapshot of a single instant. Gauges and process facts are passed in by the caller, because they
 * are not stored here. Each family is announced once, before its samples, and the output follows
 * the order of the calls.
 */
#include "dispatcher/metrics.hpp"

#include <algorithm>

namespace kelbo::dispatcher {
namespace {

using metrics::decimal;
using metrics::TextExposition;

// Seconds, to the millisecond.
template <typename Rep, typename Period>
std::string seconds(std::chrono::duration<Rep, Period> duration) {
  // Casting drops the part below a millisecond: 1,999,999 ns counts as 1 ms. Negative durations
  // become 0 before the cast to unsigned, which would otherwise turn them into huge numbers. For
  // 1.5 s, decimal gets 1500 with 3 decimal places.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  return decimal(static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0)), 3);
}

// Writes one sample per kind, zero counts included, so that each series exists from the first
// scrape. Label and values come from KindLabels, whose order must follow the enum.
template <typename Kind>
void labelledCounters(TextExposition& out, const char* name,
                      const PerKind<Kind, metrics::Counter>& counters) {
  counters.each([&](const char* value, const metrics::Counter& counter) {
    out.sample(name, {{KindLabels<Kind>::label, value}}, counter.value());
  });
}

}  // namespace

// Each slot call kind gets its own histogram from the lambda. The slot counters are created here
// and the map is not changed afterwards, which lets other threads look up names without a lock. A
// name listed twice shares one counter.
DispatcherMetrics::DispatcherMetrics(const std::vector<SlotConfig>& slots)
    : slotCallDurations_([] { return metrics::Histogram(metrics::callBucketsMs()); }),
      deliveryDurations_(metrics::longBucketsMs()) {
  for (const SlotConfig& slot : slots) slotCallFailures_.try_emplace(slot.Name);
}

std::optional<TimePoint> DispatcherMetrics::sweepPosition() const {
  // Relaxed order is enough, since the position is a single value that announces no other data.
  // Zero stands for no position, so a position exactly at the clock's epoch would read as none.
  const TimePoint::rep position = sweepPosition_.load(std::memory_order_relaxed);
  if (position == 0) return std::nullopt;
  return TimePoint(TimePoint::duration(position));
}

void DispatcherMetrics::countSlotCallFailure(const std::string& slot) {
  // Uses find rather than operator[], which would insert an unknown name and alter the map while
  // other threads read it.
  const auto found = slotCallFailures_.find(slot);
  if (found != slotCallFailures_.end()) found->second.add();
}

std::string DispatcherMetrics::exposition(const StateGauges& state,
                                          const ProcessFacts& process) const {
  TextExposition out;
  out.family("kelbo_dispatcher_events_total", "counter",
             "Deliveries from the relay, by event kind.");
  labelledCounters(out, "kelbo_dispatcher_events_total", events_);
  out.family("kelbo_dispatcher_commands_total", "counter",
             "/claude commands: new requests, follow-ups, stops and refusals.");
  labelledCounters(out, "kelbo_dispatcher_commands_total", commands_);
  out.family("kelbo_dispatcher_assignments_total", "counter",
             "Requests handed to a free slot, directly or from the queue.");
  out.sample("kelbo_dispatcher_assignments_total", {}, assignments_.value());
  out.family("kelbo_dispatcher_slot_call_failures_total", "counter",
             "Failed calls to a slot's listener: identity checks, dispatch, stop and broadcast "
             "messages.");
  // The map yields the slots in ascending name order, each with a sample even when it has had no
  // failure.
  for (const auto& [slot, counter] : slotCallFailures_) {
    out.sample("kelbo_dispatcher_slot_call_failures_total", {{"slot", slot}}, counter.value());
  }
  out.family("kelbo_dispatcher_comment_failures_total", "counter",
             "Comments that could not be posted on Forgejo.");
  out.sample("kelbo_dispatcher_comment_failures_total", {}, commentFailures_.value());
  out.family("kelbo_dispatcher_duplicates_total", "counter",
             "Deliveries of a /claude comment already acted on, answered without acting again.");
  out.sample("kelbo_dispatcher_duplicates_total", {}, duplicates_.value());
  out.family("kelbo_dispatcher_lost_slots_total", "counter",
             "Busy slots whose listener stopped answering, their request queued again.");
  out.sample("kelbo_dispatcher_lost_slots_total", {}, lostSlots_.value());
  out.family("kelbo_dispatcher_resent_total", "counter",
             "Dispatch messages sent again to a restarted listener of a busy slot.");
  out.sample("kelbo_dispatcher_resent_total", {}, resends_.value());
  out.family("kelbo_dispatcher_timed_out_total", "counter",
             "Slots stopped and freed because they stayed busy longer than --max-busy.");
  out.sample("kelbo_dispatcher_timed_out_total", {}, timeOuts_.value());

  // Without a sweep position age the three sweep families are left out altogether, so a dispatcher
  // that does not sweep shows no misleading zeros.
  if (state.sweepPositionAge) {
    out.family("kelbo_dispatcher_swept_total", "counter",
               "/claude comments the catch-up sweep found unhandled and acted on.");
    out.sample("kelbo_dispatcher_swept_total", {}, swept_.value());
    out.family("kelbo_dispatcher_sweep_failures_total", "counter",
               "Catch-up sweeps that failed; each is retried at the next interval.");
    out.sample("kelbo_dispatcher_sweep_failures_total", {}, sweepFailures_.value());
    out.family("kelbo_dispatcher_sweep_position_age_seconds", "gauge",
               "How far behind now the catch-up sweep has read the repository's comments.");
    out.sample("kelbo_dispatcher_sweep_position_age_seconds", {}, seconds(*state.sweepPositionAge));
  }

  out.family("kelbo_dispatcher_slots", "gauge", "Slots by status.");
  // Both samples belong to the one family above and differ only in their status label.
  out.sample("kelbo_dispatcher_slots", {{"status", "busy"}},
             static_cast<std::uint64_t>(state.busySlots));
  out.sample("kelbo_dispatcher_slots", {{"status", "free"}},
             static_cast<std::uint64_t>(state.freeSlots));
  out.family("kelbo_dispatcher_queue_length", "gauge", "Requests waiting for a free slot.");
  out.sample("kelbo_dispatcher_queue_length", {}, static_cast<std::uint64_t>(state.queueLength));
  out.family("kelbo_dispatcher_queue_oldest_age_seconds", "gauge",
             "How long the oldest queued request has waited; 0 when none waits.");
  out.sample("kelbo_dispatcher_queue_oldest_age_seconds", {}, seconds(state.oldestQueuedAge));

  out.family("kelbo_dispatcher_slot_call_duration_seconds", "histogram",
             "Duration of calls to slot listeners, by call.");
  // One histogram family holds a series per call kind, told apart by the label.
  slotCallDurations_.each([&](const char* call, const metrics::Histogram& durations) {
    out.histogram("kelbo_dispatcher_slot_call_duration_seconds",
                  {{KindLabels<SlotCall>::label, call}}, durations.snapshot());
  });
  out.family(
      "kelbo_dispatcher_delivery_duration_seconds", "histogram",
      "Time from a relay delivery's arrival to its reply, slot calls and comments included.");
  out.histogram("kelbo_dispatcher_delivery_duration_seconds", {}, deliveryDurations_.snapshot());

  out.family("kelbo_build_info", "gauge", "The running build; the value is always 1.");
  out.sample("kelbo_build_info", {{"version", process.version}}, "1");
  out.family("process_start_time_seconds", "gauge",
             "Start time of the process since the Unix epoch in seconds.");
  // The start time is a time point, so its distance from the clock's epoch is what gets printed as
  // seconds.
  out.sample("process_start_time_seconds", {}, seconds(process.startedAt.time_since_epoch()));
  // Where the resident size could not be read, the family is omitted rather than reported as 0.
  if (process.residentBytes) {
    out.family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    out.sample("process_resident_memory_bytes", {},
               static_cast<std::uint64_t>(*process.residentBytes));
  }
  return out.take();
}

}  // namespace kelbo::dispatcher

#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.hpp"
#include "base/log_event.hpp"
#include "base/result.hpp"
#include "dispatcher/command_policy.hpp"
#include "dispatcher/forgejo_commenter.hpp"
#include "dispatcher/metrics.hpp"
#include "dispatcher/slot_state.hpp"
#include "dispatcher/slot_transport.hpp"
#include "dispatcher/state/state_store.hpp"
#include "dispatcher/task_starter.hpp"
#include "wire/messages.hpp"

namespace kelbo::dispatcher {

inline constexpr const char* kDefaultIntent = "(no specific instructions)";

// What the dispatcher needs from the world; tests put fakes in every place.
struct DispatcherServices {
  std::shared_ptr<ForgejoCommenter> commenter;
  std::shared_ptr<SlotTransport> transport;
  std::shared_ptr<TaskStarter> drainTasks;
  std::function<TimePoint()> now;
  std::function<void(const LogEvent&)> log;
  std::shared_ptr<CommandPolicy> commands = nullptr;  // null: every comment counts, from anyone
};

// Where state is kept and how failing slots are treated.
struct DispatcherOptions {
  std::shared_ptr<StateStore> store;  // null: kept in memory only
  // How long a slot whose identity check or dispatch message failed is passed over; zero
  // never passes one over.
  std::chrono::milliseconds slotRetryAfter{30000};
  std::function<std::chrono::steady_clock::time_point()> steadyNow;  // null: the steady clock
};

struct SlotListing {
  std::vector<slotState> slots;  // ascending by name
  std::int64_t queueLength = 0;
};

// The slot table and the queue behind one lock, and the operations that place, hand out and
// stop work. The lock is never held across a slot call or a comment: an operation reserves
// the slot it calls, and the operations on one issue take turns in arrival order. Each change
// is written through to the store under the lock, before the operation answers or comments.
class Dispatcher {
 public:
  Dispatcher(std::string repo, std::string self_url, std::string relay_url,
             const std::vector<SlotConfig>& slots, DispatcherServices services,
             DispatcherOptions options = {});
  ~Dispatcher();  // waits for the drain tasks it started
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  [[nodiscard]] const std::string& repo() const { return repo_; }
  [[nodiscard]] const std::string& selfURL() const { return selfURL_; }
  [[nodiscard]] const std::string& relayURL() const { return relayURL_; }
  [[nodiscard]] ForgejoCommenter& commenter() const { return *services_.commenter; }
  [[nodiscard]] CommandPolicy* commandPolicy() const { return services_.commands.get(); }
  // One log line; events are built with logEvent, so no outside value can forge a line.
  void log(const LogEvent& event) const { services_.log(event); }
  [[nodiscard]] DispatcherMetrics& metrics() { return metrics_; }
  // When this dispatcher was built, which is when its process started serving.
  [[nodiscard]] TimePoint startedAt() const { return startedAt_; }

  // Sends the request to the issue's busy slot, or to a free slot that proves itself, or
  // queues it; then acknowledges on the issue. `intent` is never empty.
  void dispatchIssue(const wire::wakeupEvent& event, const std::string& intent);
  // Hands the oldest queued request to one free slot, if both exist.
  void tryDrainQueue();
  // Stops and frees the issue's busy slot and drops the issue's queued request.
  void stopSlotForIssue(const std::string& repo, std::int64_t issue);
  // Marks the named slot free with no assignment; false when no slot has that name.
  bool releaseSlot(const std::string& name);
  // Runs tryDrainQueue on a background task; does not wait for it.
  void startDrainTask();
  // Takes over saved state: configured slots get their saved records, saved slots no longer
  // configured are dropped, hand-outs cut short are retried on their slot, and a queue drain
  // starts. Call once, before serving.
  void restore(const SavedState& saved);

  // Records a decision that changes no state (a command received, a refusal, a failure).
  void record(HistoryEntry entry);
  [[nodiscard]] Result<std::vector<HistoryEntry>> history(int limit);

  [[nodiscard]] SlotListing listSlots();
  [[nodiscard]] std::vector<queuedWork> listQueue();
  [[nodiscard]] std::vector<SlotConfig> slotConfigs();
  // Slot counts by status and the queue's length and age, for a scrape.
  [[nodiscard]] StateGauges stateGauges();

  // The slot calls, timed and counted under `call`.
  Status postToSlot(const SlotConfig& slot, std::string_view message, SlotCall call);
  // The saved form of a slot: work still on its way to it is saved as pending.
  static SlotRecord recordOf(const DispatcherState& state, const slotState& slot);
  Status verifySlotIdentity(const SlotConfig& slot);

 private:
  using LockedState = Guarded<DispatcherState>::Locked;
  struct Placement;
  IssueTurns::Issue awaitTurn(const std::string& repo, std::int64_t issue);
  void finishTurn(const IssueTurns::Issue& issue);
  Placement place(const wire::wakeupEvent& event, const std::string& intent,
                  const std::string& message);
  Placement followUp(const std::string& slot_name, const wire::wakeupEvent& event,
                     const std::string& intent, const std::string& message);
  void report(const wire::wakeupEvent& event, const std::string& intent,
              const Placement& placement);
  Placement enqueue(DispatcherState& state, const wire::wakeupEvent& event,
                    const std::string& intent);
  Placement assign(DispatcherState& state, slotState& slot, const wire::wakeupEvent& event,
                   const std::string& intent);
  // Calls the reserved slot with the work pending on it and records the outcome.
  void handOut(const std::string& slot_name);
  Status callSlot(const SlotConfig& slot, const std::string& message, std::string_view log_prefix);
  void reserve(DispatcherState& state, slotState& slot, const queuedWork& work, bool from_queue);
  void unreserve(DispatcherState& state, slotState& slot, StateChanges& changes);
  void passOver(slotState& slot);
  slotState* availableSlot(DispatcherState& state, const std::set<std::string>& skip = {});
  // Commits the changes to the store; called under the lock, so the store sees the changes in
  // the order memory did.
  void save(const StateChanges& changes);
  HistoryEntry entry(const char* kind, const wire::wakeupEvent& event, const std::string& intent,
                     const std::string& slot = {}, std::string detail = {});
  std::chrono::steady_clock::time_point steadyNow() const;
  void comment(const std::string& repo, std::int64_t issue, const std::string& text,
               const char* failure_line);

  const std::string repo_;
  const std::string selfURL_;
  const std::string relayURL_;
  DispatcherServices services_;
  DispatcherOptions options_;
  DispatcherMetrics metrics_;
  const TimePoint startedAt_;
  Guarded<DispatcherState> state_;
  std::condition_variable turnFinished_;
};

// Builds the dispatcher with every slot free; a later config with an existing name replaces
// the earlier one.
std::unique_ptr<Dispatcher> NewDispatcher(std::string repo, std::string self_url,
                                          std::string relay_url,
                                          const std::vector<SlotConfig>& slots,
                                          DispatcherServices services,
                                          DispatcherOptions options = {});

}  // namespace kelbo::dispatcher

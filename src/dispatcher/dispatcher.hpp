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
#include "dispatcher/status_comments.hpp"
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
  std::function<SteadyTime()> steadyNow;  // null: the steady clock
  // How long a delivery without a comment id counts as a repeat of an identical one; zero
  // treats none as a repeat.
  std::chrono::seconds dedupWindow{0};
  // A busy slot whose listener failed every check for this long is lost.
  std::chrono::seconds slotLostAfter{600};
  // How long a slot may stay busy before its work is stopped; zero never stops it.
  std::chrono::seconds maxBusy{0};
  // One status comment per request, edited in place at most once per statusEditInterval, and
  // an "eyes" reaction on each command acted on; off: the plain acknowledgements alone.
  bool statusComments = false;
  std::chrono::milliseconds statusEditInterval{10000};
};

struct SlotListing {
  std::vector<slotState> slots;  // ascending by name
  std::int64_t queueLength = 0;
};

struct BroadcastOutcome {
  std::int64_t sent = 0;
  std::int64_t failed = 0;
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

  // One delivery from the relay, handled completely; `arrived` is when its request came in.
  void receive(const wire::wakeupEvent& event, SteadyTime arrived);
  // A comment: a /claude command in it is checked against the rules, then placed or stopped.
  void handleIssueComment(const wire::wakeupEvent& event);
  // A pull request closed or merged: its work stops.
  void handlePullRequestClosed(const wire::wakeupEvent& event);
  // Sends the request to the issue's busy slot, or to a free slot that proves itself, or
  // queues it; then acknowledges on the issue. `intent` is never empty.
  void dispatchIssue(const wire::wakeupEvent& event, const std::string& intent);
  // Stops and frees the issue's busy slot and drops the issue's queued request.
  void stopSlotForIssue(const std::string& repo, std::int64_t issue);
  // The slot's agent is done: frees the named slot and starts a queue drain; false when no
  // slot has that name. A summary of what the agent did goes to the history and the issue.
  bool releaseSlot(const std::string& name, const std::string& summary = {});
  // Posts the message to every slot in turn.
  BroadcastOutcome broadcast(std::string_view message);
  // Hands the oldest queued request to one free slot, if both exist.
  void tryDrainQueue() { tryDrainQueue(JustFailed{}); }
  // Runs tryDrainQueue on a background task; does not wait for it.
  void startDrainTask();
  // Takes over saved state: configured slots get their saved records, saved slots no longer
  // configured are dropped, hand-outs cut short are retried on their slot, and a queue drain
  // starts. Call once, before serving.
  void restore(const SavedState& saved);

  [[nodiscard]] Result<std::vector<HistoryEntry>> history(int limit);
  [[nodiscard]] SlotListing listSlots();
  [[nodiscard]] std::vector<queuedWork> listQueue();
  // Every metric in the text exposition format, with the state read at this moment.
  [[nodiscard]] std::string metricsExposition(const ProcessFacts& process);
  // Checks the listener of every busy or lost slot: a busy slot that has failed every check
  // for slotLostAfter is lost, a lost one that answers is free again, and a busy one whose
  // listener was restarted is sent its work again. Call from one thread only.
  void checkSlotListeners();
  // Stops and frees every slot busy for maxBusy or longer; does nothing when it is zero.
  void stopOverdueWork();
  // When this dispatcher was built, which is when its process started serving.
  [[nodiscard]] TimePoint startedAt() const { return startedAt_; }

  // The catch-up sweep's side (swept_comments.cpp). A comment the sweep found is acted on
  // exactly as a delivery of it would be, recorded as swept, unless it was handled already.
  void handleSweptComment(const wire::wakeupEvent& event);
  // False for a comment of the dispatcher's own account or one already handled.
  [[nodiscard]] bool commentAwaitsAction(std::string_view user, std::int64_t comment_id);
  void noteSweepFailure() { metrics_.countSweepFailure(); }
  void noteSweepPosition(TimePoint position) { metrics_.noteSweepPosition(position); }
  // Status comments (DispatcherOptions::statusComments).
  // The waiting requests and the busy slots, as the queued status comments show them.
  [[nodiscard]] QueueView queueView();
  // Writes the status comments that changed; for a periodic task, every statusFlushEvery().
  void flushStatusComments();
  [[nodiscard]] std::chrono::milliseconds statusFlushEvery() const;
  // The id of the status comment of the issue's request; 0 without one.
  [[nodiscard]] std::int64_t statusCommentOf(const std::string& repo, std::int64_t issue);

 private:
  struct Placement;
  struct Stopped;
  struct SlotCheck;
  struct LostWork;
  struct Overdue;
  // Slots that have just failed a request: the drain that follows does not offer it to them
  // again, whatever --slot-retry-after says.
  struct JustFailed {
    IssueTurns::Issue issue;
    std::set<std::string> slots;
  };

  // An operation's turn on its issue, ended when it goes out of scope, on every path.
  class IssueTurn {
   public:
    IssueTurn(Dispatcher& dispatcher, IssueTurns::Issue issue)
        : dispatcher_(&dispatcher), issue_(std::move(issue)) {}
    IssueTurn(const IssueTurn&) = delete;
    IssueTurn& operator=(const IssueTurn&) = delete;
    ~IssueTurn() { dispatcher_->finishTurn(issue_); }

   private:
    Dispatcher* dispatcher_;
    IssueTurns::Issue issue_;
  };

  // A slot reserved or called outside the lock. Unless settle() marks its outcome recorded,
  // it is given back when it goes out of scope, so an exception cannot keep the slot taken.
  class SlotHold {
   public:
    SlotHold(Dispatcher& dispatcher, std::string slot)
        : dispatcher_(&dispatcher), slot_(std::move(slot)) {}
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;
    ~SlotHold() {
      if (!settled_) dispatcher_->giveBack(slot_);
    }
    void settle() { settled_ = true; }

   private:
    Dispatcher* dispatcher_;
    std::string slot_;
    bool settled_ = false;
  };

  [[nodiscard]] IssueTurn awaitTurn(const std::string& repo, std::int64_t issue);
  void finishTurn(const IssueTurns::Issue& issue);
  // Frees a slot whose reservation or call ended without an outcome.
  void giveBack(const std::string& slot_name);
  bool acceptTarget(const wire::wakeupEvent& event);
  bool refuseCommander(CommandPolicy& policy, const wire::wakeupEvent& event);
  // False, after recording it, for a delivery of a comment already acted on.
  bool firstDelivery(const wire::wakeupEvent& event);
  // Where a comment came from, and the history kind it is recorded as.
  enum class CommentSource { kDelivery, kSweep };
  void actOnComment(const wire::wakeupEvent& event, CommentSource source);
  // False for a swept comment already handled; true, saving its id, otherwise.
  bool firstSweep(const wire::wakeupEvent& event);
  // Under the lock: keeps a handled comment's id in the store, for the next run.
  void saveHandledComment(std::int64_t comment_id);
  Stopped stopInTurn(const std::string& repo, std::int64_t issue);
  Placement place(const wire::wakeupEvent& event, const std::string& intent,
                  const std::string& message);
  Placement followUp(const std::string& slot_name, const wire::wakeupEvent& event,
                     const std::string& intent, const std::string& message);
  void report(const wire::wakeupEvent& event, const std::string& intent,
              const Placement& placement);
  Placement enqueue(DispatcherState& state, const wire::wakeupEvent& event,
                    const std::string& intent);
  Placement assign(DispatcherState& state, Slot& slot, const wire::wakeupEvent& event,
                   const std::string& intent);
  void tryDrainQueue(const JustFailed& just_failed);
  void startDrainTask(JustFailed just_failed);
  // Calls the reserved slot with the work pending on it and records the outcome.
  void handOut(const std::string& slot_name);
  // The outcome of a hand-out that did not arrive: the slot is free again, and queued work
  // goes back to the front of the queue unless newer work for its issue waits there.
  void giveUpHandOut(DispatcherState& state, Slot& slot, StateChanges& changes);
  Status callSlot(const SlotConfig& slot, const std::string& message, std::string_view log_prefix);
  Status postToSlot(const SlotConfig& slot, std::string_view message, SlotCall call);
  Status verifySlotIdentity(const SlotConfig& slot);
  Result<std::string> identifySlot(const SlotConfig& slot);
  // The periodic watch of busy slots (slot_watch.cpp).
  void checkListener(const SlotCheck& check);
  void resendWork(const std::string& slot_name);
  void timeOut(const Overdue& overdue);
  // The one place a slot is recorded lost: takes its work back to the front of the queue.
  LostWork recordLost(DispatcherState& state, Slot& slot, std::string cause);
  // Tells the operator and the issue that a slot was lost, then starts a queue drain.
  void announceLost(const LostWork& lost);
  // The one place a time-out is recorded: the slot is freed; `stop_failure` is why the stop
  // message did not arrive, if it did not.
  void recordTimedOut(Slot& slot, const std::optional<queuedWork>& work,
                      const std::string& stop_failure);
  // Tells the operator and the issue that a slot's work was stopped after maxBusy.
  void announceTimedOut(const Overdue& overdue, const std::optional<queuedWork>& work);
  void passOver(Slot& slot);
  Slot* availableSlot(DispatcherState& state, const std::set<std::string>& skip = {});
  // Commits the changes to the store; called under the lock, so the store sees the changes in
  // the order memory did.
  void save(const StateChanges& changes);
  // Records a decision that changes no state (a command received, a refusal, a failure).
  void record(HistoryEntry entry);
  HistoryEntry entry(const char* kind, const wire::wakeupEvent& event, const std::string& intent,
                     const std::string& slot = {}, std::string detail = {});
  SteadyTime steadyNow() const;
  // Posts an acknowledgement on the issue; a failure is counted, logged with `failure_line`
  // and recorded.
  void acknowledge(const std::string& repo, std::int64_t issue, const std::string& text,
                   std::string_view failure_line);
  void log(const LogEvent& event) const { services_.log(event); }
  // An acknowledgement of a request, which its status comment replaces where there is one.
  void acknowledgeRequest(const std::string& repo, std::int64_t issue, const std::string& text,
                          std::string_view failure_line);
  // Status comments: writes the changes on a background task; reacts to the command.
  void startStatusFlush();
  void reactToCommand(const wire::wakeupEvent& event);
  // Shows the placement in the request's status comment.
  void reportInStatusComment(const wire::wakeupEvent& event, const std::string& intent,
                             const Placement& placement);
  // The issue the slot worked on and the summary its agent gave, when the slot is free.
  void reportFinished(const std::string& slot, const std::string& repo, std::int64_t issue,
                      const std::string& summary);

  const std::string repo_;
  const std::string selfURL_;
  const std::string relayURL_;
  DispatcherServices services_;
  DispatcherOptions options_;
  DispatcherMetrics metrics_;
  const TimePoint startedAt_;
  Guarded<DispatcherState> state_;
  std::condition_variable turnFinished_;
  std::unique_ptr<StatusComments> statusComments_;  // null without status comments
};

// Builds the dispatcher with every slot free; a later config with an existing name replaces
// the earlier one.
std::unique_ptr<Dispatcher> NewDispatcher(std::string repo, std::string self_url,
                                          std::string relay_url,
                                          const std::vector<SlotConfig>& slots,
                                          DispatcherServices services,
                                          DispatcherOptions options = {});

}  // namespace kelbo::dispatcher

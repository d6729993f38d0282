/*
 * Sets up the dispatcher and holds what its operations share: timed slot calls, turns on an issue,
 * giving back a held slot, saving and the read-only views. Slots, queue and turns sit in one
 * locked state; slot calls and comments work on copies taken under that lock and run after it is
 * released. releaseSlot and giveBack commit their slot changes before unlocking, so the store
 * follows memory's order. Drain tasks are started after unlocking too, since they work on the same
 * state.
 */
#include "dispatcher/dispatcher.hpp"

#include <algorithm>
#include <utility>

#include "base/log_text.hpp"
#include "base/quote.hpp"
#include "base/text.hpp"

namespace kelbo::dispatcher {

Dispatcher::Dispatcher(std::string repo, std::string self_url, std::string relay_url,
                       const std::vector<SlotConfig>& slots, DispatcherServices services,
                       DispatcherOptions options)
    : repo_(std::move(repo)),
      selfURL_(std::move(self_url)),
      relayURL_(std::move(relay_url)),
      services_(std::move(services)),
      options_(std::move(options)),
      metrics_(slots),
      startedAt_(std::chrono::system_clock::now()) {
  // Has to precede the status comments, which are handed this same store; save and history use the
  // pointer without checking it.
  if (!options_.store) options_.store = std::make_shared<MemoryStateStore>();
  if (options_.statusComments) {
    // The callbacks capture `this` and point at metrics_. statusComments_ is declared last in the
    // class, so it is destroyed before the members they reach.
    statusComments_ = std::make_unique<StatusComments>(
        StatusComments::Services{.commenter = services_.commenter,
                                 .store = options_.store,
                                 .queue = [this] { return queueView(); },
                                 .now = services_.now,
                                 .steadyNow = [this] { return steadyNow(); },
                                 .log = services_.log,
                                 .metrics = &metrics_},
        options_.statusEditInterval);
  }
  auto state = state_.lock();
  state->handled = HandledComments(options_.dedupWindow);
  for (const SlotConfig& config : slots) state->slots.insert_or_assign(config.Name, Slot(config));
}

// Waiting in the body, before any member is destroyed, keeps the state, store and metrics alive
// for tasks that captured `this`.
Dispatcher::~Dispatcher() { services_.drainTasks->waitForAll(); }

namespace {

// Failed calls are timed like successful ones, so slow failures show in the durations. Durations
// are kept by kind of call, failures by slot name. The result of `call` must test false on
// failure, as Status and Result do.
template <typename Call>
auto timedSlotCall(DispatcherMetrics& metrics, const SlotConfig& slot, SlotCall kind,
                   const Call& call) {
  const auto started = std::chrono::steady_clock::now();
  auto outcome = call();
  metrics.observeSlotCall(kind, std::chrono::steady_clock::now() - started);
  if (!outcome) metrics.countSlotCallFailure(slot.Name);
  return outcome;
}

}  // namespace

Status Dispatcher::postToSlot(const SlotConfig& slot, std::string_view message, SlotCall call) {
  return timedSlotCall(metrics_, slot, call,
                       [&] { return services_.transport->postToSlot(slot, message); });
}

Status Dispatcher::verifySlotIdentity(const SlotConfig& slot) {
  KELBO_TRY_ASSIGN(const std::string instance, identifySlot(slot));
  // The instance that proves itself before a hand-out is the one later checks compare with.
  state_.lock()->slots.at(slot.Name).noteAnswer(instance);
  return success();
}

Result<std::string> Dispatcher::identifySlot(const SlotConfig& slot) {
  return timedSlotCall(metrics_, slot, SlotCall::kIdentity,
                       [&] { return services_.transport->identifySlot(slot); });
}

void Dispatcher::startDrainTask() { startDrainTask(JustFailed{}); }

// The task owns the failed slots because it can run after this call has returned. The overload
// without arguments passes an empty set, so no slot is skipped.
void Dispatcher::startDrainTask(JustFailed just_failed) {
  services_.drainTasks->start(
      [this, just_failed = std::move(just_failed)] { tryDrainQueue(just_failed); });
}

// Blocks until the issue's earlier operations are done, giving up the lock while it waits. The
// caller must keep the returned object: dropping it ends the turn at once. Asking again for an
// issue whose turn is already held would wait on itself.
Dispatcher::IssueTurn Dispatcher::awaitTurn(const std::string& repo, std::int64_t issue) {
  IssueTurns::Issue key{repo, issue};
  auto state = state_.lock();
  const std::uint64_t place = state->turns.arrive(key);
  state.waitUntil(turnFinished_, [&] { return state->turns.mayGo(key, place); });
  // The key is moved only now because the wait condition reads it by reference at each wake-up.
  return IssueTurn(*this, std::move(key));
}

void Dispatcher::finishTurn(const IssueTurns::Issue& issue) {
  const bool drain = state_.lock()->turns.finish(issue);
  // Operations on different issues wait on this one condition, so waking a single waiter could
  // pick one whose turn has not come.
  turnFinished_.notify_all();
  if (drain) startDrainTask();
}

// Runs from SlotHold's destructor, also while an exception unwinds. A reserved slot has its
// hand-out given up; otherwise endCall decides whether there is a call to end, and if not, nothing
// is saved.
void Dispatcher::giveBack(const std::string& slot_name) {
  bool drain = false;
  {
    auto state = state_.lock();
    Slot& slot = state->slots.at(slot_name);
    StateChanges changes;
    if (slot.phase() == Slot::Phase::kReserved) {
      // Copied because giveUpHandOut frees the slot, while the work's repo and issue are still
      // needed below.
      const HandOut handing = *slot.handOut();
      giveUpHandOut(*state, slot, changes);
      if (handing.fromQueue) {
        drain = state->turns.finishHandOut({handing.work.Evt.Repo, handing.work.Evt.Issue});
      }
    } else if (slot.endCall()) {
      changes.slots.push_back(slot.record());
    }
    save(changes);
  }
  turnFinished_.notify_all();
  if (drain) startDrainTask();
}

SteadyTime Dispatcher::steadyNow() const {
  return options_.steadyNow ? options_.steadyNow() : std::chrono::steady_clock::now();
}

// Takes the first match in table order: with a and b both available and a in `skip`, it returns b.
// The pointer leads into the table, so use it only under the lock.
Slot* Dispatcher::availableSlot(DispatcherState& state, const std::set<std::string>& skip) {
  const auto now = steadyNow();
  for (auto& [name, slot] : state.slots) {
    if (slot.isAvailable(now) && skip.count(name) == 0) return &slot;
  }
  return nullptr;
}

// With the default of 30000 ms, a slot that fails now is not offered work for the next 30 seconds.
void Dispatcher::passOver(Slot& slot) {
  if (options_.slotRetryAfter.count() > 0)
    slot.passOverUntil(steadyNow() + options_.slotRetryAfter);
}

void Dispatcher::save(const StateChanges& changes) {
  if (changes.empty()) return;
  // A failed commit is only logged: memory keeps the change and the operation goes on, so the
  // store can lag behind.
  if (const Status saved = options_.store->commit(changes); !saved) {
    log(logEvent(LogLevel::kError,
                 "dispatcher: saving state failed: ", field("error", saved.error().message())));
  }
}

HistoryEntry Dispatcher::entry(const char* kind, const wire::wakeupEvent& event,
                               const std::string& intent, const std::string& slot,
                               std::string detail) {
  return {.time = services_.now(),
          .kind = kind,
          .repo = event.Repo,
          .issue = event.Issue,
          .user = event.User,
          .slot = slot,
          .intent = intent,
          .detail = std::move(detail)};
}

void Dispatcher::record(HistoryEntry entry) {
  // Callers may leave the time unset; whatever they put there is replaced.
  entry.time = services_.now();
  StateChanges changes;
  changes.history.push_back(std::move(entry));
  save(changes);
}

Result<std::vector<HistoryEntry>> Dispatcher::history(int limit) {
  return options_.store->history(limit);
}

bool Dispatcher::releaseSlot(const std::string& name, const std::string& summary) {
  slotState worked_on;
  {
    auto state = state_.lock();
    const auto found = state->slots.find(name);
    if (found == state->slots.end()) return false;
    Slot& slot = found->second;
    const Slot::Phase phase = slot.phase();
    // Copied before noteRelease changes the slot. In other phases worked_on stays empty, so
    // releasing a free slot reports no finished work.
    if (phase == Slot::Phase::kBusy || phase == Slot::Phase::kCalling)
      worked_on = slot.view(steadyNow());
    slot.noteRelease();
    StateChanges changes;
    changes.slots.push_back(slot.record());
    changes.history.push_back(
        {.time = services_.now(), .kind = history_kind::kFreed, .slot = name, .detail = summary});
    save(changes);
  }
  log(logEvent(LogLevel::kInfo, "dispatcher: slot ", field("slot", name), " marked free"));
  // Started before the report, so posting to the issue does not hold up the next request.
  startDrainTask();
  if (worked_on.AssignedIssue > 0)
    reportFinished(name, worked_on.AssignedRepo, worked_on.AssignedIssue, summary);
  return true;
}

BroadcastOutcome Dispatcher::broadcast(std::string_view message) {
  std::vector<SlotConfig> configs;
  {
    auto state = state_.lock();
    for (const auto& entry : state->slots) configs.push_back(entry.second.config());
  }
  BroadcastOutcome outcome;
  // A failure does not end the round: three slots with one unreachable give sent 2, failed 1.
  for (const SlotConfig& slot : configs) {
    if (const Status posted = postToSlot(slot, message, SlotCall::kBroadcast); !posted) {
      log(logEvent(LogLevel::kWarn, "dispatcher: broadcast to slot ", field("slot", slot.Name),
                   " failed: ", field("error", posted.error().message())));
      ++outcome.failed;
    } else {
      ++outcome.sent;
    }
  }
  log(logEvent(LogLevel::kInfo, "dispatcher: broadcast sent=", field("sent", outcome.sent),
               " failed=", field("failed", outcome.failed)));
  return outcome;
}

SlotListing Dispatcher::listSlots() {
  SlotListing listing;
  auto state = state_.lock();
  listing.slots.reserve(state->slots.size());
  const auto now = steadyNow();
  for (const auto& entry : state->slots) listing.slots.push_back(entry.second.view(now));
  if (statusComments_) {
    for (slotState& slot : listing.slots) {
      if (slot.AssignedIssue > 0)
        slot.StatusCommentID = statusComments_->commentOf(slot.AssignedRepo, slot.AssignedIssue);
    }
  }
  listing.queueLength = static_cast<std::int64_t>(state->queue.size());
  return listing;
}

std::vector<queuedWork> Dispatcher::listQueue() {
  auto state = state_.lock();
  return {state->queue.begin(), state->queue.end()};
}

std::string Dispatcher::metricsExposition(const ProcessFacts& process) {
  StateGauges gauges;
  {
    auto state = state_.lock();
    for (const auto& entry : state->slots) {
      ++(entry.second.readsBusy() ? gauges.busySlots : gauges.freeSlots);
    }
    gauges.queueLength = static_cast<std::int64_t>(state->queue.size());
    const auto now = steadyNow();
    // Every entry is compared, not just the front one. Ages of 5 s and 90 s give 90 s; entries
    // without a queuedAt are left out.
    for (const queuedWork& work : state->queue) {
      if (work.queuedAt)
        gauges.oldestQueuedAge = std::max(gauges.oldestQueuedAge, now - *work.queuedAt);
    }
  }
  if (const auto position = metrics_.sweepPosition()) {
    gauges.sweepPositionAge = services_.now() - *position;
  }
  return metrics_.exposition(gauges, process);
}

// The caller is not told of a failure, so work already placed stands even when its comment could
// not be posted.
void Dispatcher::acknowledge(const std::string& repo, std::int64_t issue, const std::string& text,
                             std::string_view failure_line) {
  const Status posted = services_.commenter->PostComment(repo, issue, text);
  if (posted) return;
  metrics_.countCommentFailure();
  log(logEvent(LogLevel::kWarn, failure_line, field("error", posted.error().message()))
          .with("repo", repo)
          .with("issue", issue));
  record({.kind = history_kind::kCommentFailed,
          .repo = repo,
          .issue = issue,
          .detail = posted.error().message()});
}

std::unique_ptr<Dispatcher> NewDispatcher(std::string repo, std::string self_url,
                                          std::string relay_url,
                                          const std::vector<SlotConfig>& slots,
                                          DispatcherServices services, DispatcherOptions options) {
  return std::make_unique<Dispatcher>(std::move(repo), std::move(self_url), std::move(relay_url),
                                      slots, std::move(services), std::move(options));
}

}  // namespace kelbo::dispatcher

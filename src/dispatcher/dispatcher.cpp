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
  if (!options_.store) options_.store = std::make_shared<MemoryStateStore>();
  auto state = state_.lock();
  for (const SlotConfig& config : slots) {
    slotState slot;
    slot.Config = config;
    state->slots.insert_or_assign(config.Name, std::move(slot));
  }
}

Dispatcher::~Dispatcher() { services_.drainTasks->waitForAll(); }

namespace {

template <typename Call>
Status timedSlotCall(DispatcherMetrics& metrics, const SlotConfig& slot, SlotCall kind,
                     const Call& call) {
  const auto started = std::chrono::steady_clock::now();
  Status outcome = call();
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
  return timedSlotCall(metrics_, slot, SlotCall::kIdentity,
                       [&] { return services_.transport->verifySlotIdentity(slot); });
}

void Dispatcher::startDrainTask() {
  services_.drainTasks->start([this] { tryDrainQueue(); });
}

IssueTurns::Issue Dispatcher::awaitTurn(const std::string& repo, std::int64_t issue) {
  IssueTurns::Issue key{repo, issue};
  auto state = state_.lock();
  const std::uint64_t place = state->turns.arrive(key);
  state.waitUntil(turnFinished_, [&] { return state->turns.mayGo(key, place); });
  return key;
}

void Dispatcher::finishTurn(const IssueTurns::Issue& issue) {
  bool drain = false;
  {
    auto state = state_.lock();
    state->turns.finish(issue);
    drain = std::exchange(state->drainDeferred, false);
  }
  turnFinished_.notify_all();
  if (drain) startDrainTask();
}

std::chrono::steady_clock::time_point Dispatcher::steadyNow() const {
  return options_.steadyNow ? options_.steadyNow() : std::chrono::steady_clock::now();
}

slotState* Dispatcher::availableSlot(DispatcherState& state, const std::set<std::string>& skip) {
  const auto now = steadyNow();
  for (auto& entry : state.slots) {
    if (entry.second.isAvailable(now) && skip.count(entry.first) == 0) return &entry.second;
  }
  return nullptr;
}

void Dispatcher::passOver(slotState& slot) {
  if (options_.slotRetryAfter.count() > 0)
    slot.passedOverUntil = steadyNow() + options_.slotRetryAfter;
}

void Dispatcher::reserve(DispatcherState& state, slotState& slot, const queuedWork& work,
                         bool from_queue) {
  slot.handOutTicket = ++state.lastHandOutTicket;
  slot.Status = kStatusBusy;
  slot.AssignedRepo = work.Evt.Repo;
  slot.AssignedIssue = work.Evt.Issue;
  state.handOuts.insert_or_assign(slot.Config.Name, HandOut{work, from_queue});
}

void Dispatcher::unreserve(DispatcherState& state, slotState& slot, StateChanges& changes) {
  slot.handOutTicket = 0;
  state.handOuts.erase(slot.Config.Name);
  slot.Status = kStatusFree;
  slot.AssignedIssue = 0;
  slot.AssignedRepo.clear();
  changes.slots.push_back(recordOf(state, slot));
}

SlotRecord Dispatcher::recordOf(const DispatcherState& state, const slotState& slot) {
  SlotRecord record{slot.Config.Name,  slot.Status,     slot.AssignedIssue,
                    slot.AssignedRepo, slot.AssignedAt, std::nullopt};
  const auto handing = state.handOuts.find(slot.Config.Name);
  if (handing != state.handOuts.end()) {
    // Until the outcome is saved the slot counts as free, with the work pending on it.
    record.status = kStatusFree;
    record.issue = 0;
    record.repo.clear();
    record.pending = handing->second.work;
  }
  return record;
}

void Dispatcher::save(const StateChanges& changes) {
  if (const Status saved = options_.store->commit(changes); !saved) {
    log(logEvent(LogLevel::kError,
                 "dispatcher: saving state failed: ", field("error", saved.error().message())));
  }
}

HistoryEntry Dispatcher::entry(const char* kind, const wire::wakeupEvent& event,
                               const std::string& intent, const std::string& slot,
                               std::string detail) {
  return {services_.now(), kind, event.Repo, event.Issue,
          event.User,      slot, intent,     std::move(detail)};
}

void Dispatcher::record(HistoryEntry entry) {
  entry.time = services_.now();
  StateChanges changes;
  changes.history.push_back(std::move(entry));
  save(changes);
}

Result<std::vector<HistoryEntry>> Dispatcher::history(int limit) {
  return options_.store->history(limit);
}

bool Dispatcher::releaseSlot(const std::string& name) {
  auto state = state_.lock();
  const auto found = state->slots.find(name);
  if (found == state->slots.end()) return false;
  slotState& slot = found->second;
  slot.AssignedAt.reset();
  slot.passedOverUntil.reset();  // its agent has just shown it is alive
  if (slot.handOutTicket == 0) {
    slot.Status = kStatusFree;
    slot.AssignedIssue = 0;
    slot.AssignedRepo.clear();
  } else if (state->handOuts.count(name) == 0) {
    slot.releaseAfterUse = true;
  }
  // A hand-out in flight is newer than whatever work this release reports on: it goes on,
  // and its outcome decides the slot's state.
  StateChanges changes;
  changes.slots.push_back(recordOf(*state, slot));
  changes.history.push_back({services_.now(), history_kind::kFreed, "", 0, "", name, "", ""});
  save(changes);
  return true;
}

SlotListing Dispatcher::listSlots() {
  SlotListing listing;
  auto state = state_.lock();
  listing.slots.reserve(state->slots.size());
  for (const auto& entry : state->slots) listing.slots.push_back(entry.second);
  listing.queueLength = static_cast<std::int64_t>(state->queue.size());
  return listing;
}

std::vector<queuedWork> Dispatcher::listQueue() {
  auto state = state_.lock();
  return {state->queue.begin(), state->queue.end()};
}

StateGauges Dispatcher::stateGauges() {
  StateGauges gauges;
  auto state = state_.lock();
  for (const auto& entry : state->slots) {
    ++(entry.second.Status == kStatusBusy ? gauges.busySlots : gauges.freeSlots);
  }
  gauges.queueLength = static_cast<std::int64_t>(state->queue.size());
  const auto now = steadyNow();
  for (const queuedWork& work : state->queue) {
    if (work.queuedAt)
      gauges.oldestQueuedAge = std::max(gauges.oldestQueuedAge, now - *work.queuedAt);
  }
  return gauges;
}

std::vector<SlotConfig> Dispatcher::slotConfigs() {
  std::vector<SlotConfig> configs;
  auto state = state_.lock();
  for (const auto& entry : state->slots) configs.push_back(entry.second.Config);
  return configs;
}

void Dispatcher::comment(const std::string& repo, std::int64_t issue, const std::string& text,
                         const char* failure_line) {
  const Status posted = services_.commenter->PostComment(repo, issue, text);
  if (posted) return;
  metrics_.countCommentFailure();
  log(logEvent(LogLevel::kWarn, std::string_view(failure_line),
               field("error", posted.error().message()))
          .with("repo", repo)
          .with("issue", issue));
  record({{}, history_kind::kCommentFailed, repo, issue, "", "", "", posted.error().message()});
}

std::unique_ptr<Dispatcher> NewDispatcher(std::string repo, std::string self_url,
                                          std::string relay_url,
                                          const std::vector<SlotConfig>& slots,
                                          DispatcherServices services, DispatcherOptions options) {
  return std::make_unique<Dispatcher>(std::move(repo), std::move(self_url), std::move(relay_url),
                                      slots, std::move(services), std::move(options));
}

}  // namespace kelbo::dispatcher

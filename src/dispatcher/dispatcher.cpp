#include "dispatcher/dispatcher.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"

namespace kelbo::dispatcher {

Dispatcher::Dispatcher(std::string repo, std::string self_url, std::string relay_url,
                       const std::vector<SlotConfig>& slots, DispatcherServices services)
    : repo_(std::move(repo)),
      selfURL_(std::move(self_url)),
      relayURL_(std::move(relay_url)),
      services_(std::move(services)) {
  auto state = state_.lock();
  for (const SlotConfig& config : slots) {
    slotState slot;
    slot.Config = config;
    state->slots.insert_or_assign(config.Name, std::move(slot));
  }
}

Dispatcher::~Dispatcher() { services_.drainTasks->waitForAll(); }

Status Dispatcher::postToSlot(const SlotConfig& slot, std::string_view message) const {
  return services_.transport->postToSlot(slot, message);
}

Status Dispatcher::verifySlotIdentity(const SlotConfig& slot) const {
  return services_.transport->verifySlotIdentity(slot);
}

void Dispatcher::startDrainTask() {
  services_.drainTasks->start([this] { tryDrainQueue(); });
}

void Dispatcher::waitForHandOuts(LockedState& state, const std::string& repo,
                                 std::int64_t issue) {
  state.waitUntil(handOutFinished_, [&] {
    return std::none_of(state->slots.begin(), state->slots.end(), [&](const auto& entry) {
      return entry.second.isBeingHandedOut(repo, issue);
    });
  });
}

bool Dispatcher::releaseSlot(const std::string& name) {
  auto state = state_.lock();
  const auto found = state->slots.find(name);
  if (found == state->slots.end()) return false;
  slotState& slot = found->second;
  slot.AssignedAt.reset();
  // A hand-out in flight is newer than whatever work this release reports on: it goes on,
  // and its outcome decides the slot's state.
  if (slot.handOutTicket != 0) return true;
  slot.Status = kStatusFree;
  slot.AssignedIssue = 0;
  slot.AssignedRepo.clear();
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

std::vector<SlotConfig> Dispatcher::slotConfigs() {
  std::vector<SlotConfig> configs;
  auto state = state_.lock();
  for (const auto& entry : state->slots) configs.push_back(entry.second.Config);
  return configs;
}

void Dispatcher::comment(const std::string& repo, std::int64_t issue, const std::string& text,
                         std::string_view failure_line) const {
  const Status posted = services_.commenter->PostComment(repo, issue, text);
  if (!posted) log(concat(failure_line, posted.error().message()));
}

std::unique_ptr<Dispatcher> NewDispatcher(std::string repo, std::string self_url,
                                          std::string relay_url,
                                          const std::vector<SlotConfig>& slots,
                                          DispatcherServices services) {
  return std::make_unique<Dispatcher>(std::move(repo), std::move(self_url), std::move(relay_url),
                                      slots, std::move(services));
}

}  // namespace kelbo::dispatcher

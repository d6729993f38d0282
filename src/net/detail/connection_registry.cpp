/*
 * Tracks connections in a map keyed by rising ids, with state and stopping flag under one lock.
 * The map holds weak pointers, so registration does not keep a connection alive. The closing
 * methods take strong references under the lock and close after releasing it, and remove wakes
 * waitUntilEmpty when the last entry goes.
 */
#include "net/detail/connection_registry.hpp"

#include <utility>
#include <vector>

namespace kelbo::net::detail {

std::optional<std::uint64_t> ConnectionRegistry::add(std::weak_ptr<ServerConnection> connection) {
  auto state = state_.lock();
  // Tested under the lock that beginStopping takes, so nothing can join once the flag is set.
  if (state->stopping) return std::nullopt;
  const std::uint64_t id = state->next_id++;
  state->open.emplace(id, Entry{std::move(connection)});
  return id;
}

void ConnectionRegistry::setPhase(std::uint64_t id, ConnectionPhase phase) {
  auto state = state_.lock();
  if (const auto entry = state->open.find(id); entry != state->open.end()) {
    entry->second.phase = phase;
  }
}

void ConnectionRegistry::remove(std::uint64_t id) {
  auto state = state_.lock();
  // Removing an id that is already gone erases nothing and wakes nobody.
  if (state->open.erase(id) != 0 && state->open.empty()) emptied_.notify_all();
}

bool ConnectionRegistry::isOpen(std::uint64_t id) { return state_.lock()->open.contains(id); }

std::size_t ConnectionRegistry::size() { return state_.lock()->open.size(); }

void ConnectionRegistry::beginStopping() { state_.lock()->stopping = true; }

bool ConnectionRegistry::stopping() { return state_.lock()->stopping; }

template <typename Chosen>
void ConnectionRegistry::closeWhere(Chosen chosen) {
  // These strong references keep the chosen connections alive between releasing the lock and
  // closing them.
  std::vector<std::shared_ptr<ServerConnection>> closing;
  {
    // Named, so that the lock is held for the whole walk.
    auto state = state_.lock();
    for (const auto& [id, entry] : state->open) {
      if (!chosen(entry.phase)) continue;
      if (auto connection = entry.connection.lock()) closing.push_back(std::move(connection));
    }
  }
  for (const auto& connection : closing) closeConnection(*connection);
}

bool ConnectionRegistry::closeOldestAwaitingHead() {
  std::shared_ptr<ServerConnection> oldest;
  {
    auto state = state_.lock();
    for (const auto& [id, entry] : state->open) {
      // Both kIdle and kHead qualify: with id 3 busy and id 5 idle, 5 is closed.
      if (entry.phase == ConnectionPhase::kBusy) continue;
      oldest = entry.connection.lock();
      // An expired entry yields null, and the walk goes on to the next oldest.
      if (oldest) break;
    }
  }
  if (oldest) closeConnection(*oldest);
  return oldest != nullptr;
}

void ConnectionRegistry::closeIdle() {
  closeWhere([](ConnectionPhase phase) { return phase == ConnectionPhase::kIdle; });
}

void ConnectionRegistry::closeAll() {
  closeWhere([](ConnectionPhase) { return true; });
}

bool ConnectionRegistry::waitUntilEmpty(std::chrono::steady_clock::time_point deadline) {
  auto state = state_.lock();
  return state.waitUntil(emptied_, deadline, [&] { return state->open.empty(); });
}

}  // namespace kelbo::net::detail

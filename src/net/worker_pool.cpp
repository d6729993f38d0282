#include "net/worker_pool.hpp"

#include <system_error>
#include <utility>

namespace kelbo::net {

WorkerPool::WorkerPool(std::chrono::milliseconds idle_exit) : idle_exit_(idle_exit) {}

WorkerPool::~WorkerPool() {
  {
    auto state = state_.lock();
    state->stopping = true;
    changed_.notify_all();
    state.waitUntil(changed_, [&] { return state->threads.empty(); });
  }
  joinEnded();
}

void WorkerPool::run(std::function<void()> task) {
  joinEnded();
  std::function<void()> unplaced = placeTask(std::move(task));
  // No thread at all and none to be had: the caller runs the task itself.
  if (unplaced) unplaced();
}

std::function<void()> WorkerPool::placeTask(std::function<void()> task) {
  auto state = state_.lock();
  state->tasks.push_back(std::move(task));
  if (state->tasks.size() <= state->idle) {
    changed_.notify_one();
    return nullptr;
  }
  const std::uint64_t id = state->next_thread++;
  try {
    // Started under the lock, so that the thread finds its own entry.
    state->threads.emplace(id, std::thread([this, id] { work(id); }));
    return nullptr;
  } catch (const std::system_error&) {
    if (!state->threads.empty()) return nullptr;  // a running thread takes it when free
  }
  std::function<void()> own = std::move(state->tasks.back());
  state->tasks.pop_back();
  return own;
}

std::size_t WorkerPool::threadCount() { return state_.lock()->threads.size(); }

void WorkerPool::work(std::uint64_t id) {
  for (;;) {
    const std::function<void()> task = nextTask(id);
    if (!task) return;
    task();  // what the task holds is released with it, outside the lock
  }
}

std::function<void()> WorkerPool::nextTask(std::uint64_t id) {
  auto state = state_.lock();
  while (state->tasks.empty()) {
    bool woken = false;
    if (!state->stopping) {
      ++state->idle;
      woken = state.waitUntil(changed_, std::chrono::steady_clock::now() + idle_exit_,
                              [&] { return !state->tasks.empty() || state->stopping; });
      --state->idle;
    }
    if (!woken || state->tasks.empty()) {
      const auto entry = state->threads.find(id);
      state->ended.push_back(std::move(entry->second));
      state->threads.erase(entry);
      changed_.notify_all();
      return nullptr;
    }
  }
  std::function<void()> task = std::move(state->tasks.front());
  state->tasks.pop_front();
  return task;
}

void WorkerPool::joinEnded() {
  std::vector<std::thread> ended = std::move(state_.lock()->ended);
  for (std::thread& thread : ended) thread.join();
}

}  // namespace kelbo::net

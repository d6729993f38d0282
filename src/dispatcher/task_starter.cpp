#include "dispatcher/task_starter.hpp"

#include <utility>

namespace kelbo::dispatcher {
namespace {

void joinAll(std::vector<std::thread>& threads) {
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

ThreadTaskStarter::~ThreadTaskStarter() { waitForAll(); }

void ThreadTaskStarter::start(Task task) {
  auto threads = threads_.lock();
  joinAll(threads->finished);  // they have returned, so this does not wait for long
  threads->finished.clear();
  const std::uint64_t id = threads->next_id++;
  // Started under the lock, so that the task finds its thread stored when it finishes.
  threads->running.emplace(id, std::thread([this, id, work = std::move(task)] {
                             work();
                             finish(id);
                           }));
}

void ThreadTaskStarter::finish(std::uint64_t id) {
  auto threads = threads_.lock();
  const auto found = threads->running.find(id);
  if (found == threads->running.end()) return;  // waitForAll() has taken it to join
  threads->finished.push_back(std::move(found->second));
  threads->running.erase(found);
}

void ThreadTaskStarter::waitForAll() {
  for (;;) {
    std::vector<std::thread> taken;
    {
      auto threads = threads_.lock();
      taken = std::move(threads->finished);
      threads->finished.clear();
      for (auto& [id, thread] : threads->running) taken.push_back(std::move(thread));
      threads->running.clear();
    }
    if (taken.empty()) return;
    joinAll(taken);
  }
}

}  // namespace kelbo::dispatcher

#include "dispatcher/task_starter.hpp"

#include <utility>
#include <vector>

namespace kelbo::dispatcher {

ThreadTaskStarter::~ThreadTaskStarter() { waitForAll(); }

void ThreadTaskStarter::start(Task task) {
  std::lock_guard<std::mutex> guard(mutex_);
  joinFinishedLocked();
  auto finished = std::make_shared<bool>(false);
  Running running{std::thread(), finished};
  running.thread = std::thread([this, finished, work = std::move(task)] {
    work();
    std::lock_guard<std::mutex> done(mutex_);
    *finished = true;
  });
  running_.push_back(std::move(running));
}

void ThreadTaskStarter::joinFinishedLocked() {
  for (auto it = running_.begin(); it != running_.end();) {
    if (*it->finished) {
      it->thread.join();
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
}

void ThreadTaskStarter::waitForAll() {
  for (;;) {
    std::list<Running> taken;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      taken.swap(running_);
    }
    if (taken.empty()) return;
    for (Running& running : taken) running.thread.join();
  }
}

}  // namespace kelbo::dispatcher

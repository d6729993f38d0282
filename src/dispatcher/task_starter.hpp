#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "base/guarded.hpp"

namespace kelbo::dispatcher {

using Task = std::function<void()>;

// Starts background work (queue drains) without waiting for it.
class TaskStarter {
 public:
  virtual ~TaskStarter() = default;
  virtual void start(Task task) = 0;
  // Returns once every task started so far has finished.
  virtual void waitForAll() = 0;
};

// One thread per task. Finished threads are joined when the next task starts; the
// destructor waits for the rest, so no task outlives its starter.
class ThreadTaskStarter final : public TaskStarter {
 public:
  ThreadTaskStarter() = default;
  ~ThreadTaskStarter() override;
  ThreadTaskStarter(const ThreadTaskStarter&) = delete;
  ThreadTaskStarter& operator=(const ThreadTaskStarter&) = delete;

  void start(Task task) override;
  void waitForAll() override;

 private:
  struct Threads {
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, std::thread> running;
    std::vector<std::thread> finished;  // their tasks returned; still to be joined
  };

  void finish(std::uint64_t id);

  Guarded<Threads> threads_;
};

}  // namespace kelbo::dispatcher

#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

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
  struct Running {
    std::thread thread;
    std::shared_ptr<bool> finished;
  };
  void joinFinishedLocked();

  std::mutex mutex_;
  std::list<Running> running_;
};

}  // namespace kelbo::dispatcher

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "base/guarded.hpp"

namespace kelbo::net {

// Runs tasks on threads started as they are needed, so that a task that blocks never delays
// another; a thread left without work for `idle_exit` ends. The destructor lets every queued
// task run, then waits for the threads.
class WorkerPool {
 public:
  explicit WorkerPool(std::chrono::milliseconds idle_exit);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void run(std::function<void()> task);

  // Threads running or waiting for work.
  [[nodiscard]] std::size_t threadCount();

 private:
  struct State {
    std::deque<std::function<void()>> tasks;
    std::size_t idle = 0;  // threads waiting for a task
    bool stopping = false;
    std::uint64_t next_thread = 0;
    std::map<std::uint64_t, std::thread> threads;
    std::vector<std::thread> ended;  // threads that have left their loop, still to be joined
  };

  // The task to run, or none when no thread could be started for it and none exists.
  std::function<void()> placeTask(std::function<void()> task);
  void work(std::uint64_t id);
  // The next task, or none once this thread is to end (its entry then moved to `ended`).
  std::function<void()> nextTask(std::uint64_t id);
  void joinEnded();

  const std::chrono::milliseconds idle_exit_;
  Guarded<State> state_;
  std::condition_variable changed_;
};

}  // namespace kelbo::net

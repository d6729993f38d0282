/*
 * Counts the runs of a PeriodicTask whose lifetime is an inner block, and reads the counter after
 * the destructor has ended the task.
 */
#include "dispatcher/periodic_task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kelbo::dispatcher {
namespace {

using namespace std::chrono_literals;

TEST(PeriodicTask, RunsAtStartWhenAskedThenEveryInterval) {
  std::atomic<int> runs{0};
  {
    const PeriodicTask task(20ms, true, [&] { ++runs; });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Waits for three runs but gives up after 5 s, so a broken timer fails the test instead of
    // hanging it.
    while (runs < 3 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
  }
  EXPECT_GE(runs.load(), 3);
}

TEST(PeriodicTask, StopsAtOnceBetweenRunsAndNeverRunsUnasked) {
  std::atomic<int> runs{0};
  const auto started = std::chrono::steady_clock::now();
  {
    // Destruction must interrupt the one-hour wait.
    const PeriodicTask task(1h, false, [&] { ++runs; });
  }
  EXPECT_EQ(runs.load(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace kelbo::dispatcher

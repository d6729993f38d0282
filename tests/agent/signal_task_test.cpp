#include "agent/signal_task.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelbo::agent {
namespace {

// Counts the callback runs and lets the test wait for the first one.
struct CallbackProbe {
  std::mutex mutex;
  std::condition_variable ran;
  int runs = 0;

  void operator()() {
    const std::lock_guard lock(mutex);
    ++runs;
    ran.notify_all();
  }

  bool waitForRun() {
    std::unique_lock lock(mutex);
    return ran.wait_for(lock, std::chrono::seconds(20), [this] { return runs > 0; });
  }

  int count() {
    const std::lock_guard lock(mutex);
    return runs;
  }
};

TEST(SignalTaskTest, FirstSignalRunsTheCallbackOnceAndLaterOnesAreDropped) {
  CallbackProbe probe;
  {
    platform::TerminationSignals signals;
    const SignalTask task(signals, [&probe] { probe(); });
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_TRUE(probe.waitForRun());
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  }
  // Still alive: the later signals were taken away, not delivered with their default action.
  EXPECT_EQ(probe.count(), 1);
}

TEST(SignalTaskTest, EndingWithoutASignalSkipsTheCallback) {
  CallbackProbe probe;
  {
    platform::TerminationSignals signals;
    const SignalTask task(signals, [&probe] { probe(); });
  }
  EXPECT_EQ(probe.count(), 0);
}

}  // namespace
}  // namespace kelbo::agent

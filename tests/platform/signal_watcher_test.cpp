#include "platform/signal_watcher.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kelbo::platform {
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

TEST(SignalWatcherTest, FirstSignalRunsTheCallbackOnceAndLaterOnesAreDropped) {
  CallbackProbe probe;
  {
    TerminationSignals signals;
    const SignalWatcher watcher(signals, [&probe] { probe(); });
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_TRUE(probe.waitForRun());
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  }
  // Still alive: the later signals were taken away, not delivered with their default action.
  EXPECT_EQ(probe.count(), 1);
}

TEST(SignalWatcherTest, EndingWithoutASignalSkipsTheCallback) {
  CallbackProbe probe;
  {
    TerminationSignals signals;
    SignalWatcher watcher(signals, [&probe] { probe(); });
    watcher.waitForFirstSignalWork();  // no signal came: returns at once
  }
  EXPECT_EQ(probe.count(), 0);
}

// The first signal's work may block for long; later signals still reach `on_repeat`.
TEST(SignalWatcherTest, RepeatedSignalsReachTheirCallbackWhileTheFirstWorkRuns) {
  std::mutex mutex;
  std::condition_variable changed;
  bool first_started = false;
  bool release_first = false;
  std::vector<int> repeats;
  {
    TerminationSignals signals;
    SignalWatcher watcher(
        signals,
        [&] {
          std::unique_lock lock(mutex);
          first_started = true;
          changed.notify_all();
          changed.wait(lock, [&] { return release_first; });
        },
        [&](int signal_number) {
          const std::lock_guard lock(mutex);
          repeats.push_back(signal_number);
          if (repeats.size() == 2) release_first = true;
          changed.notify_all();
        });
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    {
      // One at a time: two pending signals would be taken in number order, not sending order.
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return first_started; }));
      ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
      ASSERT_TRUE(
          changed.wait_for(lock, std::chrono::seconds(20), [&] { return repeats.size() == 1; }));
      ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return release_first; }));
    }
    watcher.waitForFirstSignalWork();
  }
  EXPECT_EQ(repeats, (std::vector<int>{SIGINT, SIGTERM}));
}

// The program may start the shutdown itself; a signal after that is a repeated one.
TEST(SignalWatcherTest, StartingTheFirstWorkFromInsideMakesTheNextSignalARepeat) {
  CallbackProbe probe;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> repeats;
  {
    TerminationSignals signals;
    SignalWatcher watcher(
        signals, [&probe] { probe(); },
        [&](int signal_number) {
          const std::lock_guard lock(mutex);
          repeats.push_back(signal_number);
          changed.notify_all();
        });
    watcher.startFirstSignalWork();
    watcher.startFirstSignalWork();
    ASSERT_TRUE(probe.waitForRun());
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return !repeats.empty(); }));
  }
  EXPECT_EQ(probe.count(), 1);
  EXPECT_EQ(repeats, std::vector<int>{SIGINT});
}

}  // namespace
}  // namespace kelbo::platform

/*
 * Runs TerminationSignals in forked children and judges each by its exit code or by the signal
 * that ended it. While the object lives, SIGINT and SIGTERM are blocked and waitForNext takes them
 * one by one; its end restores the earlier mask and discards what is still pending.
 */
#include "platform/termination_signals.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

namespace kelbo::platform {
namespace {

bool blockedNow(int signal_number) {
  sigset_t mask;
  // With a null new set the call changes nothing and just reports the calling thread's mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal_number) == 1;
}

// Each case runs in a forked child: a fault in signal handling must not end the test run.
TEST(TerminationSignalsTest, DeliversRaisedAndProcessWideSignalsInTurn) {
  EXPECT_EXIT(
      {
        TerminationSignals signals;
        std::raise(SIGTERM);
        if (signals.waitForNext() != SIGTERM) std::_Exit(2);
        ::kill(::getpid(), SIGINT);
        if (signals.waitForNext() != SIGINT) std::_Exit(3);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(TerminationSignalsTest, WaitsOnAnotherThreadWhileTheFirstSignalIsSent) {
  // The object must exist before the thread starts: a new thread inherits its creator's mask, and
  // SIGTERM would end the process through a thread that had it unblocked.
  EXPECT_EXIT(
      {
        TerminationSignals signals;
        int received = 0;
        std::thread waiter([&] { received = signals.waitForNext(); });
        ::kill(::getpid(), SIGTERM);
        waiter.join();
        std::_Exit(received == SIGTERM ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(TerminationSignalsTest, RestoresTheMaskAndDropsSignalsLeftPending) {
  EXPECT_EXIT(
      {
        {
          TerminationSignals signals;
          if (!blockedNow(SIGINT) || !blockedNow(SIGTERM)) std::_Exit(2);
          ::kill(::getpid(), SIGTERM);  // a second signal nobody waits for
          std::raise(SIGINT);
        }
        if (blockedNow(SIGINT) || blockedNow(SIGTERM)) std::_Exit(3);
        std::_Exit(0);  // still alive: the pending signals were not delivered
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(TerminationSignalsTest, KeepsSignalsBlockedThatWereBlockedBefore) {
  // SIGTERM is blocked beforehand and SIGINT is not, so unblocking both at the end would fail
  // here; the saved mask has to come back.
  EXPECT_EXIT(
      {
        sigset_t term_only;
        sigemptyset(&term_only);
        sigaddset(&term_only, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term_only, nullptr);
        { TerminationSignals signals; }
        if (!blockedNow(SIGTERM) || blockedNow(SIGINT)) std::_Exit(2);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(TerminationSignalsTest, UnwatchedSignalStillEndsTheProcess) {
  // SIGHUP keeps its default action, which ends the child before it reaches _Exit(0).
  EXPECT_EXIT(
      {
        TerminationSignals signals;
        std::raise(SIGHUP);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGHUP), "");
}

}  // namespace
}  // namespace kelbo::platform

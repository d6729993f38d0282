/*
 * Checks the scaled-integer formatter, the histogram on its own and, beside a counter, under
 * several threads, and the text page written from a histogram snapshot. Observations go in as
 * durations, are summed in nanoseconds and come out in seconds.
 */
#include "base/metrics.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kelbo::metrics {
namespace {

using std::chrono::milliseconds;

TEST(Decimal, WritesScaledIntegersWithoutTrailingZeros) {
  // The second argument is the number of decimal places the integer carries: 2500 with 3 is 2.500,
  // written as 2.5. Zeros before the point stay, so 10000 gives 10.
  EXPECT_EQ(decimal(5, 3), "0.005");
  EXPECT_EQ(decimal(2500, 3), "2.5");
  EXPECT_EQ(decimal(10000, 3), "10");
  EXPECT_EQ(decimal(0, 9), "0");
  EXPECT_EQ(decimal(1234567890123, 9), "1234.567890123");
}

TEST(Histogram, CountsEachObservationIntoTheFirstBucketThatHoldsIt) {
  Histogram histogram({10, 100});
  histogram.observe(milliseconds(10));  // a bound belongs to its own bucket
  histogram.observe(milliseconds(11));
  histogram.observe(milliseconds(5000));
  histogram.observe(std::chrono::nanoseconds(-3));  // a clock step back counts as zero
  const Histogram::Snapshot snapshot = histogram.snapshot();
  // Each entry counts everything up to its bound, with one more for what lies above the last: 0
  // and 10 ms give 2, 11 ms makes 3, 5000 ms makes 4.
  EXPECT_EQ(snapshot.cumulative, (std::vector<std::uint64_t>{2, 3, 4}));
  EXPECT_EQ(snapshot.sum_ns, 5021'000'000u);
}

TEST(Histogram, KeepsEveryObservationFromManyThreads) {
  Histogram histogram(callBucketsMs());
  Counter counter;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        histogram.observe(milliseconds(i % 20));
        counter.add();
      }
    });
  }
  // Destroying a jthread joins it, so all 4 x 10000 updates are done before the totals are read.
  threads.clear();
  EXPECT_EQ(histogram.snapshot().cumulative.back(), 40000u);
  EXPECT_EQ(counter.value(), 40000u);
}

TEST(TextExposition, WritesFamiliesSamplesAndHistogramsWithEscapedText) {
  // Bounds are given in milliseconds but written in seconds, so 5 becomes 0.005 and 2500 becomes
  // 2.5. The sum of 3 and 1500 ms likewise becomes 1.503.
  Histogram histogram({5, 2500});
  histogram.observe(milliseconds(3));
  histogram.observe(milliseconds(1500));
  TextExposition out;
  out.family("calls_total", "counter", "Calls, by \\ and\nnewline.");
  out.sample("calls_total", {{"slot", "a\"b\\c\nd"}}, 7u);
  out.family("call_seconds", "histogram", "Durations.");
  out.histogram("call_seconds", {{"call", "stop"}}, histogram.snapshot());
  EXPECT_EQ(out.take(),
            "# HELP calls_total Calls, by \\\\ and\\nnewline.\n"
            "# TYPE calls_total counter\n"
            "calls_total{slot=\"a\\\"b\\\\c\\nd\"} 7\n"
            "# HELP call_seconds Durations.\n"
            "# TYPE call_seconds histogram\n"
            "call_seconds_bucket{call=\"stop\",le=\"0.005\"} 1\n"
            "call_seconds_bucket{call=\"stop\",le=\"2.5\"} 2\n"
            "call_seconds_bucket{call=\"stop\",le=\"+Inf\"} 2\n"
            "call_seconds_sum{call=\"stop\"} 1.503\n"
            "call_seconds_count{call=\"stop\"} 2\n");
}

}  // namespace
}  // namespace kelbo::metrics

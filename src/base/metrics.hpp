#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Counters and histograms that many threads update without a lock, and their text form in the
// exposition format that Prometheus scrapes (version 0.0.4).
namespace kelbo::metrics {

class Counter {
 public:
  void add(std::uint64_t amount = 1) { value_.fetch_add(amount, std::memory_order_relaxed); }
  [[nodiscard]] std::uint64_t value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// Durations counted into fixed buckets. Bucket bounds are given in milliseconds, ascending;
// the bucket +Inf is implied.
class Histogram {
 public:
  explicit Histogram(std::vector<std::uint64_t> bounds_ms);
  void observe(std::chrono::nanoseconds duration);

  struct Snapshot {
    std::vector<std::uint64_t> bounds_ms;
    std::vector<std::uint64_t> cumulative;  // one per bound, then +Inf (the count)
    std::uint64_t sum_ns = 0;
  };
  [[nodiscard]] Snapshot snapshot() const;

 private:
  std::vector<std::uint64_t> bounds_ms_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;  // per bucket, +Inf last
  std::atomic<std::uint64_t> sum_ns_{0};
};

// Bucket bounds for calls bounded by a few seconds, and for work that may take a minute.
std::vector<std::uint64_t> callBucketsMs();
std::vector<std::uint64_t> longBucketsMs();

// `value` / 10^`scale` in decimal, without trailing zeros: (2500, 3) is "2.5", (5, 3) "0.005".
std::string decimal(std::uint64_t value, int scale);

using Labels = std::vector<std::pair<std::string_view, std::string_view>>;

// Writes metric families one after another: family() once, then its samples.
class TextExposition {
 public:
  static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

  void family(std::string_view name, std::string_view type, std::string_view help);
  void sample(std::string_view name, const Labels& labels, std::string_view value);
  void sample(std::string_view name, const Labels& labels, std::uint64_t value);
  // The _bucket, _sum and _count samples of one histogram series.
  void histogram(std::string_view name, const Labels& labels, const Histogram::Snapshot& data);

  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  void appendLabels(const Labels& labels);
  std::string out_;
};

}  // namespace kelbo::metrics

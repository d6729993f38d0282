/*
 * Counts durations into buckets with relaxed atomics and renders metric families as Prometheus
 * text. Observing threads touch one bucket and the sum; a reader takes a snapshot, which turns the
 * separate bucket counts into running totals, and hands it to the text writer. Durations are kept
 * as integers and become decimal seconds only when written, so no floating-point rounding enters.
 */
#include "base/metrics.hpp"

#include <algorithm>

namespace kelbo::metrics {
namespace {

constexpr std::uint64_t kNanosecondsPerMillisecond = 1'000'000;

// A double quote is escaped only inside a label value, where it would end the value; help text
// keeps it as it is.
void appendEscaped(std::string& out, std::string_view text, bool in_label) {
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && in_label) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

}  // namespace

// The extra slot counts durations above the last bound.
Histogram::Histogram(std::vector<std::uint64_t> bounds_ms)
    : bounds_ms_(std::move(bounds_ms)),
      counts_(std::make_unique<std::atomic<std::uint64_t>[]>(bounds_ms_.size() + 1)) {}

void Histogram::observe(std::chrono::nanoseconds duration) {
  const auto nanoseconds = static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
  // Bounds are inclusive: with bounds 5 and 10, exactly 5 ms falls in the first bucket and
  // 5,000,001 ns in the second. Past the last bound the search returns end(), whose index is the
  // +Inf slot.
  const auto bucket = std::find_if(bounds_ms_.begin(), bounds_ms_.end(), [&](std::uint64_t bound) {
    return nanoseconds <= bound * kNanosecondsPerMillisecond;
  });
  counts_[static_cast<std::size_t>(bucket - bounds_ms_.begin())].fetch_add(
      1, std::memory_order_relaxed);
  sum_ns_.fetch_add(nanoseconds, std::memory_order_relaxed);
}

// Bucket counts 2, 1, 3 become 2, 3, 6. The loads are separate, so a concurrent observation may
// show up in the sum but not in the buckets, or the reverse.
Histogram::Snapshot Histogram::snapshot() const {
  Snapshot snapshot;
  snapshot.bounds_ms = bounds_ms_;
  std::uint64_t running = 0;
  for (std::size_t i = 0; i <= bounds_ms_.size(); ++i) {
    running += counts_[i].load(std::memory_order_relaxed);
    snapshot.cumulative.push_back(running);
  }
  snapshot.sum_ns = sum_ns_.load(std::memory_order_relaxed);
  return snapshot;
}

std::vector<std::uint64_t> callBucketsMs() {
  return {5, 10, 25, 50, 100, 250, 500, 1000, 2500, 5000, 10000};
}

std::vector<std::uint64_t> longBucketsMs() {
  return {5, 10, 25, 50, 100, 250, 500, 1000, 2500, 5000, 10000, 30000, 60000};
}

std::string decimal(std::uint64_t value, int scale) {
  std::string digits = std::to_string(value);
  const auto width = static_cast<std::size_t>(scale);
  // Pads so that at least one digit stays before the point: (10, 3) becomes "0010", splits into
  // "0" and "010", and ends as "0.01". `scale` must not be negative.
  if (digits.size() <= width) digits.insert(0, width + 1 - digits.size(), '0');
  std::string whole = digits.substr(0, digits.size() - width);
  std::string fraction = digits.substr(digits.size() - width);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return fraction.empty() ? whole : whole + "." + fraction;
}

void TextExposition::family(std::string_view name, std::string_view type, std::string_view help) {
  out_.append("# HELP ").append(name).push_back(' ');
  appendEscaped(out_, help, false);
  out_.append("\n# TYPE ").append(name).append(" ").append(type).push_back('\n');
}

void TextExposition::appendLabels(const Labels& labels) {
  if (labels.empty()) return;
  out_ += '{';
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out_ += ',';
    out_.append(labels[i].first).append("=\"");
    appendEscaped(out_, labels[i].second, true);
    out_ += '"';
  }
  out_ += '}';
}

void TextExposition::sample(std::string_view name, const Labels& labels, std::string_view value) {
  out_.append(name);
  appendLabels(labels);
  out_.append(" ").append(value).push_back('\n');
}

void TextExposition::sample(std::string_view name, const Labels& labels, std::uint64_t value) {
  sample(name, labels, std::to_string(value));
}

void TextExposition::histogram(std::string_view name, const Labels& labels,
                               const Histogram::Snapshot& data) {
  const std::string bucket = std::string(name) + "_bucket";
  for (std::size_t i = 0; i < data.cumulative.size(); ++i) {
    // Scale 3 turns milliseconds into seconds, so a bound of 250 is written as "0.25".
    const std::string bound = i < data.bounds_ms.size() ? decimal(data.bounds_ms[i], 3) : "+Inf";
    // A fresh copy for each bucket keeps `le` labels from piling up. It views `bound`, which must
    // live until the sample is written.
    Labels with_bound = labels;
    with_bound.emplace_back("le", bound);
    sample(bucket, with_bound, data.cumulative[i]);
  }
  sample(std::string(name) + "_sum", labels, decimal(data.sum_ns, 9));
  // The last running total is the count, so `cumulative` must not be empty; snapshot() puts at
  // least the +Inf entry there.
  sample(std::string(name) + "_count", labels, data.cumulative.back());
}

}  // namespace kelbo::metrics

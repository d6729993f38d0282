#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/guarded.hpp"
#include "base/metrics.hpp"

namespace kelbo::relay {

// How a webhook was answered.
enum class WebhookOutcome { kForwarded, kIgnored, kDuplicate, kUnauthorized, kInvalid, kFailed };

// What the relay holds at the moment of a scrape.
struct RelayGauges {
  std::uint64_t outbox_events = 0;
  std::chrono::seconds oldest_waiting{0};  // age of the oldest waiting event, 0 when none
  std::uint64_t registrations = 0;
};

// The relay's counters, updated by the request and delivery threads.
class RelayMetrics {
 public:
  // `event_type` is the X-Forgejo-Event-Type header; types Forgejo does not send count as
  // "other", so a sender cannot grow the label set.
  void countWebhook(std::string_view event_type, WebhookOutcome outcome);

  metrics::Counter delivered;  // accepted by the target (status below 300)
  metrics::Counter refused;    // refused for good (a 3xx or 4xx other than 408 and 429)
  metrics::Counter expired;    // still failing after --retry-for
  metrics::Counter dropped;    // waiting when its registration was removed
  metrics::Counter retries;    // attempts that failed and will be repeated

  // The Prometheus text exposition.
  [[nodiscard]] std::string exposition(const RelayGauges& gauges);

 private:
  Guarded<std::map<std::pair<std::string, std::string>, std::uint64_t>> webhooks_;
};

}  // namespace kelbo::relay

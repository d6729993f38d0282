/*
 * Keeps the webhook counts by event type and outcome, and renders them with the delivery counters
 * and the caller's gauges as one metrics text. The webhook counts live in a locked map that
 * request threads add to and a scrape reads. Gauges are passed in because they describe the
 * relay's present state, which nothing here stores.
 */
#include "relay/relay_metrics.hpp"

#include <algorithm>
#include <array>

namespace kelbo::relay {
namespace {

// The event types Forgejo sends (its modules/webhook/type.go).
constexpr std::array<std::string_view, 28> kForgejoEventTypes = {
    "create",
    "delete",
    "fork",
    "push",
    "issues",
    "issue_assign",
    "issue_label",
    "issue_milestone",
    "issue_comment",
    "pull_request",
    "pull_request_assign",
    "pull_request_label",
    "pull_request_milestone",
    "pull_request_comment",
    "pull_request_review_approved",
    "pull_request_review_rejected",
    "pull_request_review_comment",
    "pull_request_sync",
    "pull_request_review_request",
    "wiki",
    "repository",
    "release",
    "package",
    "schedule",
    "workflow_dispatch",
    "action_run_failure",
    "action_run_recover",
    "action_run_success",
};

// The returned text is the outcome label, so changing a string starts a new time series for
// whoever scrapes it.
std::string_view outcomeName(WebhookOutcome outcome) {
  switch (outcome) {
    case WebhookOutcome::kForwarded:
      return "forwarded";
    case WebhookOutcome::kIgnored:
      return "ignored";
    case WebhookOutcome::kDuplicate:
      return "duplicate";
    case WebhookOutcome::kUnauthorized:
      return "unauthorized";
    case WebhookOutcome::kInvalid:
      return "invalid";
    case WebhookOutcome::kFailed:
      return "failed";
  }
  // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
  // about an enumerator left out.
  return "failed";
}

}  // namespace

void RelayMetrics::countWebhook(std::string_view event_type, WebhookOutcome outcome) {
  // The match is exact and case-sensitive, so "Push" and an empty type both count as "other". With
  // 28 known types, "other" and 6 outcomes, the map holds at most 29 * 6 = 174 entries.
  const bool known = std::ranges::find(kForgejoEventTypes, event_type) != kForgejoEventTypes.end();
  auto counts = webhooks_.lock();
  // A missing key starts at zero, so the first forwarded push makes {"push", "forwarded"} 1.
  ++(*counts)[{std::string(known ? event_type : "other"), std::string(outcomeName(outcome))}];
}

std::string RelayMetrics::exposition(const RelayGauges& gauges) {
  metrics::TextExposition text;
  text.family("kelbo_relay_webhooks_total", "counter",
              "Webhooks received from Forgejo, by event type and outcome.");
  {
    // The inner scope gives the lock back before the other families are written. Pairs not counted
    // yet have no sample.
    auto counts = webhooks_.lock();
    for (const auto& [labels, count] : *counts) {
      text.sample("kelbo_relay_webhooks_total",
                  {{"event", labels.first}, {"outcome", labels.second}}, count);
    }
  }
  text.family("kelbo_relay_deliveries_total", "counter",
              "Forwarded events that left the outbox, by outcome.");
  const std::pair<std::string_view, const metrics::Counter*> deliveries[] = {
      {"delivered", &delivered},
      {"refused", &refused},
      {"expired", &expired},
      {"dropped", &dropped}};
  // These four outcomes are written even at zero, unlike the webhook pairs.
  for (const auto& [outcome, counter] : deliveries) {
    text.sample("kelbo_relay_deliveries_total", {{"outcome", outcome}}, counter->value());
  }
  text.family("kelbo_relay_delivery_retries_total", "counter",
              "Delivery attempts that failed and are repeated after a back-off.");
  text.sample("kelbo_relay_delivery_retries_total", {}, retries.value());
  text.family("kelbo_relay_outbox_events", "gauge", "Events waiting to be delivered.");
  text.sample("kelbo_relay_outbox_events", {}, gauges.outbox_events);
  text.family("kelbo_relay_outbox_oldest_age_seconds", "gauge",
              "Age of the oldest waiting event (0 when none waits).");
  // The age must not be negative, as the unsigned cast would turn -1 into 2^64 - 1.
  text.sample("kelbo_relay_outbox_oldest_age_seconds", {},
              static_cast<std::uint64_t>(gauges.oldest_waiting.count()));
  text.family("kelbo_relay_registrations", "gauge", "Registered wakeup URLs.");
  text.sample("kelbo_relay_registrations", {}, gauges.registrations);
  return text.take();
}

}  // namespace kelbo::relay

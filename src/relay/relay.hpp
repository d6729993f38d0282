#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "net/http_client.hpp"
#include "relay/forgejo_events.hpp"
#include "relay/relay_metrics.hpp"
#include "relay/relay_state.hpp"

namespace kelbo::relay {

struct RetryPolicy {
  std::chrono::seconds retry_for{3600};  // from an event's arrival to its last attempt
  std::chrono::milliseconds first_backoff{1000};
  std::chrono::milliseconds max_backoff{std::chrono::minutes(5)};
};

// What became of one webhook's event.
struct Acceptance {
  bool duplicate = false;   // its delivery id was seen before: nothing was queued
  std::size_t targets = 0;  // URLs the event was queued for
};

// The relay's registrations and outbox. Each URL has a queue of its own, delivered in order by
// a thread of its own while it has events waiting, so a slow or absent target holds up only its
// own events. A failed attempt (no connection, time-out, 5xx, 408, 429) is repeated with a
// doubling back-off until the event is older than the retry window; any other refusal drops
// the event. Every change reaches the journal before the call returns.
class Relay {
 public:
  using LogLine = std::function<void(std::string_view)>;

  // `http` sends the deliveries and carries their time-out.
  Relay(std::unique_ptr<RelayJournal> journal, std::shared_ptr<net::HttpClient> http,
        RetryPolicy policy, RelayMetrics& metrics, LogLine log);
  // Stops delivering; an attempt in progress finishes first.
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Takes up what the journal kept and starts delivering its waiting events.
  Status restore();

  // Adding a registration that exists already changes nothing.
  Status addRegistration(const wire::agentRegistration& registration);
  // Removes the registration; when no registration is left for its URL, the events still
  // waiting for that URL are dropped. Returns whether it was registered.
  Result<bool> removeRegistration(const wire::agentRegistration& registration);
  [[nodiscard]] std::vector<wire::agentRegistration> registrations();

  // Queues the event for every URL whose registrations ask for it, once per URL, unless
  // `delivery_id` (when not empty) was accepted before.
  Result<Acceptance> accept(std::string_view delivery_id, const wire::wakeupEvent& relayed);

  [[nodiscard]] RelayGauges gauges();

  // Stops the delivery threads and waits for them.
  void stop();

 private:
  struct State {
    std::vector<wire::agentRegistration> registrations;
    std::map<std::string, std::deque<OutboxEntry>, std::less<>> outbox;  // by URL
    std::map<std::string, std::thread, std::less<>> workers;             // by URL
    std::set<std::string, std::less<>> busy_urls;  // URLs whose worker has not returned
    std::set<std::string, std::less<>> seen_ids;
    std::deque<std::pair<Clock::time_point, std::string>> seen_order;
    std::int64_t next_id = 1;
    bool stopping = false;
  };
  enum class Attempt { kDelivered, kRefused, kRetry };

  void startWorker(State& state, const std::string& url);
  void deliverAll(const std::string& url);
  Attempt attempt(const OutboxEntry& entry);
  // Takes the entry off the front of its queue and out of the journal.
  void finish(const OutboxEntry& entry, metrics::Counter& outcome);
  void remember(State& state, std::string_view delivery_id);

  std::unique_ptr<RelayJournal> journal_;
  std::shared_ptr<net::HttpClient> http_;
  RetryPolicy policy_;
  RelayMetrics& metrics_;
  LogLine log_;
  std::condition_variable changed_;
  Guarded<State> state_;
};

}  // namespace kelbo::relay

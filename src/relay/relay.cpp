/*
 * Takes events in through accept(), writes them to the journal and the outbox, and sends them from
 * one worker thread per URL. The queues change only under the lock of state_. A worker copies the
 * front entry, sends it without the lock and lets finish() remove it afterwards, so the entry
 * keeps its place until its fate is known. changed_ cuts short a worker's wait between attempts
 * when its queue is emptied or the relay stops. restore() belongs before the first registration or
 * event, since it replaces the registrations and moves next_id past the saved ids.
 */
#include "relay/relay.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"
#include "net/peer_call.hpp"

namespace kelbo::relay {
namespace {

// Delivery ids are remembered for a day, and never more than this many.
constexpr std::size_t kSeenIdsKept = 100000;
// Counted from the moment remember() takes an id in, so ids loaded by restore() start a fresh day.
constexpr auto kSeenIdsFor = std::chrono::hours(24);

// These four fields are a registration's identity, both for refusing a second copy and for finding
// the one to remove.
bool sameRegistration(const wire::agentRegistration& a, const wire::agentRegistration& b) {
  return a.Repo == b.Repo && a.Issue == b.Issue && a.Branch == b.Branch && a.URL == b.URL;
}

// 503, 408 and 429 are tried again; a 404 drops the event.
bool worthRetrying(int status) { return status >= 500 || status == 408 || status == 429; }

// A URL's scheme, host and port: its path may be a credential (a capability path), so logs
// name only the origin.
std::string originOf(std::string_view url) {
  const std::size_t host = url.find("://");
  // The search starts after the "://": with "http" that is found at 4, so it starts at 7. From 0
  // it would stop at the scheme's own slashes. Without a path the whole URL is returned.
  const std::size_t path = url.find('/', host == std::string_view::npos ? 0 : host + 3);
  return std::string(url.substr(0, path));
}

// `text` with every copy of `url` replaced by its origin.
std::string withoutPath(std::string text, std::string_view url) {
  const std::string origin = originOf(url);
  // Goes on behind the origin just put in. A URL without a path equals its origin, and searching
  // from the same place would find it forever.
  for (std::size_t at = text.find(url); at != std::string::npos;
       at = text.find(url, at + origin.size())) {
    text.replace(at, url.size(), origin);
  }
  return text;
}

}  // namespace

Relay::Relay(std::unique_ptr<RelayJournal> journal, std::shared_ptr<net::HttpClient> http,
             RetryPolicy policy, RelayMetrics& metrics, LogLine log)
    : journal_(std::move(journal)),
      http_(std::move(http)),
      policy_(policy),
      metrics_(metrics),
      log_(std::move(log)) {}

// Workers use the other members, so they must be joined before those are destroyed.
Relay::~Relay() { stop(); }

Status Relay::restore() {
  KELBO_TRY_ASSIGN(SavedRelayState saved, journal_->load());
  auto state = state_.lock();
  state->registrations = std::move(saved.registrations);
  for (std::string& id : saved.delivery_ids) remember(*state, id);
  for (OutboxEntry& entry : saved.outbox) {
    // Saved ids 4 and 9 make the next one 10. Ids must not repeat, because finish() and the wait
    // in deliverAll() recognise an entry by its id.
    state->next_id = std::max(state->next_id, entry.id + 1);
    state->outbox[entry.url].push_back(std::move(entry));
  }
  // The new threads wait for the lock until this function returns. Entries keep their arrival
  // time, so a restart does not lengthen their retry window.
  for (const auto& [url, queue] : state->outbox) startWorker(*state, url);
  return success();
}

Status Relay::addRegistration(const wire::agentRegistration& registration) {
  auto state = state_.lock();
  const bool known = std::ranges::any_of(state->registrations, [&](const auto& existing) {
    return sameRegistration(existing, registration);
  });
  if (known) return success();
  // Journal first: when the write fails, the registrations in memory are unchanged.
  KELBO_TRY(journal_->addRegistration(registration));
  state->registrations.push_back(registration);
  return success();
}

Result<bool> Relay::removeRegistration(const wire::agentRegistration& registration) {
  auto state = state_.lock();
  const auto removed = std::erase_if(state->registrations, [&](const auto& existing) {
    return sameRegistration(existing, registration);
  });
  if (removed == 0) return false;
  KELBO_TRY(journal_->removeRegistration(registration));
  const bool url_still_wanted = std::ranges::any_of(
      state->registrations, [&](const auto& other) { return other.URL == registration.URL; });
  if (url_still_wanted) return true;
  const auto waiting = state->outbox.find(registration.URL);
  if (waiting == state->outbox.end() || waiting->second.empty()) return true;
  KELBO_TRY(journal_->dropURL(registration.URL));
  metrics_.dropped.add(waiting->second.size());
  log_(concat("relay: dropped ", static_cast<std::int64_t>(waiting->second.size()),
              " waiting event(s) for removed ", originOf(registration.URL)));
  // The empty queue stays for its worker to erase. If an attempt is under way, finish() will not
  // find the entry and counts nothing, as it is already counted as dropped.
  waiting->second.clear();
  changed_.notify_all();
  return true;
}

std::vector<wire::agentRegistration> Relay::registrations() {
  auto state = state_.lock();
  return state->registrations;
}

Result<Acceptance> Relay::accept(std::string_view delivery_id, const wire::wakeupEvent& relayed) {
  auto state = state_.lock();
  // Events without an id cannot be told apart, so each of them is queued.
  if (!delivery_id.empty() && state->seen_ids.contains(delivery_id)) {
    return Acceptance{.duplicate = true};
  }
  std::vector<std::string> urls;
  for (const wire::agentRegistration& registration : state->registrations) {
    if (registrationWants(registration, relayed) &&
        std::ranges::find(urls, registration.URL) == urls.end()) {
      urls.push_back(registration.URL);
    }
  }
  const std::string body = wire::encodeWakeupEvent(relayed);
  const Clock::time_point now = Clock::now();
  std::vector<OutboxEntry> entries;
  entries.reserve(urls.size());
  for (const std::string& url : urls) entries.push_back({state->next_id++, url, body, now});
  // Durable before anything else sees it: the webhook is answered only after this.
  KELBO_TRY(journal_->acceptDelivery(delivery_id, entries));
  // Also done when no URL wanted the event, so a repeat still counts as a duplicate. A failed
  // journal write returns before this, which leaves the sender free to deliver the same id again.
  remember(*state, delivery_id);
  for (OutboxEntry& entry : entries) {
    // Copied because the entry, its URL included, is moved from on the next line.
    const std::string url = entry.url;
    state->outbox[url].push_back(std::move(entry));
    startWorker(*state, url);
  }
  return Acceptance{.duplicate = false, .targets = urls.size()};
}

RelayGauges Relay::gauges() {
  auto state = state_.lock();
  RelayGauges gauges{.registrations = state->registrations.size()};
  std::optional<Clock::time_point> oldest;
  for (const auto& [url, queue] : state->outbox) {
    gauges.outbox_events += queue.size();
    // Queues are in order of arrival, so comparing their fronts is enough to find the oldest
    // event.
    if (!queue.empty() && (!oldest || queue.front().received < *oldest)) {
      oldest = queue.front().received;
    }
  }
  if (oldest) {
    gauges.oldest_waiting =
        std::max(std::chrono::seconds(0),
                 std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *oldest));
  }
  return gauges;
}

void Relay::stop() {
  std::map<std::string, std::thread, std::less<>> workers;
  {
    auto state = state_.lock();
    state->stopping = true;
    // The threads are joined after the lock is released, because each needs it to see `stopping`
    // and return. The swap leaves nothing for a second stop() to join.
    workers.swap(state->workers);
  }
  changed_.notify_all();
  for (auto& [url, worker] : workers) worker.join();
}

void Relay::remember(State& state, std::string_view delivery_id) {
  if (delivery_id.empty()) return;
  const Clock::time_point now = Clock::now();
  // Makes room before the insert, so the count never passes the limit. Ids are in order of
  // arrival, and the loop can end at the first one young enough to keep.
  while (!state.seen_order.empty() && (state.seen_order.size() >= kSeenIdsKept ||
                                       state.seen_order.front().first < now - kSeenIdsFor)) {
    state.seen_ids.erase(state.seen_order.front().second);
    state.seen_order.pop_front();
  }
  // An id already known gets no second place in the order; otherwise dropping its older place
  // would forget it too soon.
  if (state.seen_ids.emplace(delivery_id).second) {
    state.seen_order.emplace_back(now, std::string(delivery_id));
  }
}

void Relay::startWorker(State& state, const std::string& url) {
  // The caller holds the lock. busy_urls decides, not workers, since a thread that has returned
  // stays in workers until it is joined.
  if (state.stopping || state.busy_urls.contains(url)) return;
  // A worker that has returned is joined before its URL gets a new one.
  if (const auto old = state.workers.find(url); old != state.workers.end()) {
    // Cannot deadlock under the lock: the old worker left busy_urls in its last locked section, so
    // it no longer needs the lock.
    old->second.join();
    state.workers.erase(old);
  }
  state.busy_urls.insert(url);
  state.workers.emplace(url, std::thread([this, url] { deliverAll(url); }));
}

void Relay::deliverAll(const std::string& url) {
  int failures = 0;
  for (;;) {
    OutboxEntry entry;
    {
      auto state = state_.lock();
      const auto queue = state->outbox.find(url);
      if (state->stopping || queue == state->outbox.end() || queue->second.empty()) {
        if (queue != state->outbox.end() && queue->second.empty()) state->outbox.erase(queue);
        // Done under the same lock as the test for an empty queue. An event that accept() adds is
        // therefore either seen by this worker or finds the URL free and gets a new one. When
        // stopping, waiting entries are left in the outbox and the journal.
        state->busy_urls.erase(url);
        return;
      }
      entry = queue->second.front();
    }
    const Clock::time_point expires = entry.received + policy_.retry_for;
    if (Clock::now() >= expires) {
      log_(concat("relay: giving up on an event for ", originOf(url), " after ",
                  static_cast<std::int64_t>(policy_.retry_for.count()), "s"));
      finish(entry, metrics_.expired);
      failures = 0;
      continue;
    }
    const Attempt outcome = attempt(entry);
    if (outcome != Attempt::kRetry) {
      finish(entry, outcome == Attempt::kDelivered ? metrics_.delivered : metrics_.refused);
      failures = 0;
      continue;
    }
    metrics_.retries.add();
    // The default policy waits 1, 2, 4 and so on up to 256 seconds, then 300 each time. The shift
    // stops at 30 so that the product stays within 64 bits.
    const auto backoff = std::min(
        policy_.max_backoff, policy_.first_backoff * (std::int64_t{1} << std::min(failures, 30)));
    ++failures;
    // Not beyond the expiry: with 20 seconds left, a wait of 64 becomes 20 and the loop then gives
    // the event up.
    const auto wake_at = std::min(Clock::now() + backoff, expires);
    auto state = state_.lock();
    // Ends early when stopping or when the entry was dropped. Comparing ids also notices a newer
    // event that has taken the front since.
    state.waitUntil(changed_, wake_at, [&] {
      const auto queue = state->outbox.find(url);
      return state->stopping || queue == state->outbox.end() || queue->second.empty() ||
             queue->second.front().id != entry.id;
    });
  }
}

Relay::Attempt Relay::attempt(const OutboxEntry& entry) {
  const net::HttpRequest request{"POST", entry.url, {net::jsonContentType()}, entry.body};
  const Result<net::HttpResponse> reply = http_->send(request);
  // There was no HTTP answer at all. The error text may quote the URL, so its path is cut out
  // before logging.
  if (!reply) {
    log_(concat("relay: delivery failed, will retry: ",
                withoutPath(reply.error().message(), entry.url)));
    return Attempt::kRetry;
  }
  if (reply->status < 300) return Attempt::kDelivered;
  if (worthRetrying(reply->status)) {
    log_(concat("relay: ", originOf(entry.url), " answered HTTP ",
                static_cast<std::int64_t>(reply->status), ", will retry"));
    return Attempt::kRetry;
  }
  log_(concat("relay: ", originOf(entry.url), " refused an event with HTTP ",
              static_cast<std::int64_t>(reply->status), "; dropped"));
  return Attempt::kRefused;
}

void Relay::finish(const OutboxEntry& entry, metrics::Counter& outcome) {
  auto state = state_.lock();
  const auto queue = state->outbox.find(entry.url);
  // A removed registration may have dropped the entry while it was being sent.
  if (queue == state->outbox.end() || queue->second.empty() ||
      queue->second.front().id != entry.id) {
    return;
  }
  // Taken out of memory whether or not the journal follows. If the journal keeps the entry, a
  // later restore() may bring it back and the target gets the event twice.
  queue->second.pop_front();
  outcome.add();
  if (const Status removed = journal_->removeEntry(entry.id); !removed) {
    log_(concat("relay: state file: removing a delivered event: ", removed.error().message()));
  }
}

}  // namespace kelbo::relay

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatcher/dispatcher.hpp"
#include "dispatcher/state/history.hpp"
#include "net/http_server.hpp"

namespace kelbo::dispatcher {

// What the status page shows beside the dispatcher's own state.
struct StatusPageSettings {
  std::string forgejoURL;  // issue links point below it; none unless it is an http(s) URL
  TimePoint startedAt;
};

// One rendering's view of the dispatcher, copied before the page is written.
struct StatusSnapshot {
  SlotListing slots;
  std::vector<queuedWork> queue;
  // Newest first; nullopt when it could not be read. The entries also tell since when each
  // queued request waits.
  std::optional<std::vector<HistoryEntry>> history;
  std::string repo;
  std::string version;
  TimePoint now;
};

// How many history entries the page reads, and how many of them it lists.
inline constexpr int kStatusPageHistoryRead = 200;
inline constexpr std::size_t kStatusPageHistoryShown = 20;

// The whole HTML document. `nonce` marks its one inline style and its one inline script for
// the Content-Security-Policy; every other outside text is HTML-escaped.
std::string renderStatusPage(const StatusSnapshot& snapshot, const StatusPageSettings& settings,
                             std::string_view nonce);

// The issue's page on Forgejo, "<forgejo>/<owner>/<name>/issues/<n>"; "" when the Forgejo URL
// is not http(s), the repository is not owner/name in letters, digits, "-", "_" and ".", or
// the issue is not positive.
std::string issueURL(std::string_view forgejo_url, std::string_view repo, std::int64_t issue);

// A span of time as the page shows it: "45s", "3m 05s", "2h 03m", "4d 2h"; below zero, "0s".
std::string formatSpan(std::chrono::seconds span);

// When the queued request was put in the queue: the newest "queued" entry for its issue
// that is not an update of its intent; nullopt when `history` (newest first) holds none.
std::optional<TimePoint> queuedSince(const std::vector<HistoryEntry>& history,
                                     const queuedWork& work);

// GET /ui: the page, from copies taken under the dispatcher's lock; it waits on no slot.
net::ServerResponse HandleStatusPage(Dispatcher& dispatcher, const StatusPageSettings& settings,
                                     const net::ServerRequest& request);

}  // namespace kelbo::dispatcher

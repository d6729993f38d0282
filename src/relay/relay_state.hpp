#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "wire/messages.hpp"

namespace kelbo::relay {

using Clock = std::chrono::system_clock;

// Whether a registration asks for an event: same repository, and a wildcard (no issue, no
// branch), or the event's issue, or the event's branch.
bool registrationWants(const wire::agentRegistration& registration, const wire::wakeupEvent& event);

// One forwarded event waiting for its URL.
struct OutboxEntry {
  std::int64_t id = 0;  // ascending in the order the relay accepted the events
  std::string url;
  std::string body;
  Clock::time_point received;
};

// What a state file gives back at start: registrations in the order they were added, waiting
// events in id order, the delivery ids already seen.
struct SavedRelayState {
  std::vector<wire::agentRegistration> registrations;
  std::vector<OutboxEntry> outbox;
  std::vector<std::string> delivery_ids;
};

// Where the relay's registrations and waiting events are kept across restarts. Each call is
// durable when it returns.
class RelayJournal {
 public:
  virtual ~RelayJournal() = default;
  virtual Result<SavedRelayState> load() = 0;
  virtual Status addRegistration(const wire::agentRegistration& registration) = 0;
  virtual Status removeRegistration(const wire::agentRegistration& registration) = 0;
  // Records the delivery id (unless empty) and its entries in one transaction.
  virtual Status acceptDelivery(std::string_view delivery_id,
                                const std::vector<OutboxEntry>& entries) = 0;
  virtual Status removeEntry(std::int64_t id) = 0;
  virtual Status dropURL(std::string_view url) = 0;
};

// Keeps nothing: the relay without --state.
std::unique_ptr<RelayJournal> makeMemoryJournal();

// The SQLite file at `path`, created when missing. A file that is not a relay state file is
// refused.
Result<std::unique_ptr<RelayJournal>> openSqliteJournal(const std::string& path);

}  // namespace kelbo::relay

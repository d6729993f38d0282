#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/deployment.hpp"
#include "base/result.hpp"

namespace kelbo::dispatcher {

// The flags of `dispatcher run`.
struct RunOptions {
  std::string repo;
  std::string relay;
  std::int64_t port = deployment::kDefaultDispatcherPort;
  std::string advertise_host;  // where the relay reaches this dispatcher; empty: the LAN address
  std::vector<std::string> slots;  // every --slot value, in command-line order
  std::string forgejo_url;
  std::string forgejo_token;
  // Durable state and its upkeep.
  std::string state_path;  // empty: state lives in memory only
  std::int64_t history_days = 30;
  std::int64_t slot_retry_after = 30;  // seconds
  std::int64_t dedup_window = 0;       // seconds
  // The periodic check of busy slots, in seconds.
  std::int64_t slot_check_interval = 60;  // 0: no listener checks
  std::int64_t slot_lost_after = 600;
  std::int64_t max_busy = 0;  // 0: no time limit
  std::string bot_user;       // the dispatcher's own login; asked of Forgejo when empty
  bool status_comment = false;
  std::vector<std::string> allowed_users;
  std::string required_permission;  // "", "write" or "admin"
  std::string log_format = "text";  // "text" or "json"
  // Seconds between catch-up sweeps, as given; empty: 300 with --state, else 0 (off).
  std::string sweep_interval;
};

// How often a status comment may be edited; KELBO_STATUS_EDIT_INTERVAL_MS shortens it for tests.
inline constexpr std::chrono::milliseconds kStatusEditInterval{10000};

// `dispatcher run`: checks the flags, finds the token and the LAN address, registers a
// wildcard with the relay, serves until SIGINT/SIGTERM, then deregisters and closes at once.
Status runDispatcherService(const RunOptions& options);

// The Forgejo host for the token look-up: the URL without a leading "https://", then
// without a leading "http://".
std::string forgejoHostOf(std::string_view forgejo_url);

}  // namespace kelbo::dispatcher

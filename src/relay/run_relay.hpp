#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace kelbo::relay {

inline constexpr std::int64_t kDefaultRelayPort = 18080;

struct RelayOptions {
  std::int64_t port = kDefaultRelayPort;
  std::string state_path;          // empty: everything is kept in memory
  std::int64_t retry_for = 3600;   // seconds
  std::int64_t max_backoff = 300;  // seconds
  bool allow_unsigned = false;
};

// Serves the relay until SIGINT or SIGTERM.
Status runRelayService(const RelayOptions& options);

}  // namespace kelbo::relay

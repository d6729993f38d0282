#pragma once

#include <optional>
#include <string>
#include <vector>

#include "net/http_server.hpp"
#include "relay/relay.hpp"
#include "relay/relay_metrics.hpp"

namespace kelbo::relay {

// Who may talk to the relay.
struct RelayCredentials {
  // Webhooks must be signed with it; without one they are taken unsigned.
  std::optional<std::string> webhook_secret;
  // /register and /registrations need "Authorization: Bearer <token>"; open without one.
  std::optional<std::string> token;
};

// The largest webhook body taken; Forgejo's payloads of a big push stay well below it.
inline constexpr std::size_t kMaxWebhookBody = std::size_t{8} << 20U;

// The relay's HTTP routes: POST /forgejo (webhooks), POST and DELETE /register,
// GET /registrations, /healthz and /metrics.
std::vector<net::Route> relayRoutes(Relay& relay, RelayMetrics& metrics,
                                    const RelayCredentials& credentials, const Relay::LogLine& log);

}  // namespace kelbo::relay

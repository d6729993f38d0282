#pragma once

#include <string_view>

#include "base/result.hpp"
#include "net/http_client.hpp"
#include "net/peer_call.hpp"
#include "wire/messages.hpp"

namespace kelbo::peers {

// The webhook relay, where agents and the dispatcher add and remove their wakeup URLs.
// Refusals (status 300 or above) read "relay returned HTTP <status>: <body>", the body
// untrimmed; transport failures come back unchanged. Nothing is retried. When
// KELBO_RELAY_TOKEN (or KELBO_RELAY_TOKEN_FILE) is set, every call carries
// "Authorization: Bearer <token>"; an empty token or an unreadable file fails the call.
class RelayClient {
 public:
  // `http` must outlive the client.
  explicit RelayClient(net::HttpClient& http = net::defaultHttpClient()) : http_(http) {}

  // Sends the registration as JSON to the relay's register URL `url` with `method`
  // ("POST" adds, "DELETE" removes).
  Status relayCall(std::string_view method, std::string_view url,
                   const wire::agentRegistration& registration) const;

  // POST and DELETE on relay_base_url + "/register" (plain concatenation: a base ending in
  // "/" gives "//register").
  Status relayRegister(std::string_view relay_base_url,
                       const wire::agentRegistration& registration) const;
  Status relayDeregister(std::string_view relay_base_url,
                         const wire::agentRegistration& registration) const;

 private:
  net::HttpClient& http_;
};

}  // namespace kelbo::peers

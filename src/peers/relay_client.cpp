/*
 * Registers and deregisters wakeup URLs at the relay, with a bearer token when one is configured.
 * relayRegister and relayDeregister pick the method and URL, and relayCall does the work: it loads
 * the token, builds the headers, sends through callPeer and drops the accepted reply.
 */
#include "peers/relay_client.hpp"

#include <string>

#include "peers/shared_secret.hpp"

namespace kelbo::peers {
namespace {

constexpr net::PeerRules kRelayRules{.peer = "relay"};
constexpr SecretSource kRelayToken{"KELBO_RELAY_TOKEN", "the relay token"};

std::string registerURL(std::string_view relay_base_url) {
  return std::string(relay_base_url) + "/register";
}

}  // namespace

Status RelayClient::relayCall(std::string_view method, std::string_view url,
                              const wire::agentRegistration& registration) const {
  // Read anew for each call and before anything is sent, so a replaced token file takes effect at
  // the next call and an unusable token stops the request.
  KELBO_TRY_ASSIGN(const std::optional<std::string> token, loadSecret(kRelayToken));
  // Empty when no token is set; the request then carries just the content type.
  std::vector<net::HttpHeader> headers = secretHeaders(token);
  headers.push_back(net::jsonContentType());
  const net::HttpRequest request{std::string(method), std::string(url), std::move(headers),
                                 wire::encodeAgentRegistration(registration)};
  KELBO_TRY(net::callPeer(http_, request, kRelayRules));
  return success();
}

Status RelayClient::relayRegister(std::string_view relay_base_url,
                                  const wire::agentRegistration& registration) const {
  return relayCall("POST", registerURL(relay_base_url), registration);
}

Status RelayClient::relayDeregister(std::string_view relay_base_url,
                                    const wire::agentRegistration& registration) const {
  return relayCall("DELETE", registerURL(relay_base_url), registration);
}

}  // namespace kelbo::peers

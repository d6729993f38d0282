#include "peers/relay_client.hpp"

#include <string>

namespace kelbo::peers {
namespace {

constexpr net::PeerRules kRelayRules{.peer = "relay"};

std::string registerURL(std::string_view relay_base_url) {
  return std::string(relay_base_url) + "/register";
}

}  // namespace

Status RelayClient::relayCall(std::string_view method, std::string_view url,
                              const wire::agentRegistration& registration) const {
  const net::HttpRequest request{std::string(method),
                                 std::string(url),
                                 {net::jsonContentType()},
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

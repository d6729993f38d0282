/*
 * Sends a request to a peer and turns a refused status into an error, so that callers meet
 * transport failures and refusals through one Result. callPeer sends first, then judges the reply
 * with checkReply.
 */
#include "net/peer_call.hpp"

#include <memory>
#include <string>

#include "base/text.hpp"

namespace kelbo::net {

Status checkReply(const HttpResponse& reply, const PeerRules& rules) {
  if (reply.status < rules.first_refused_status) return success();
  std::string message(rules.peer);
  if (!message.empty()) message += " returned ";
  message += "HTTP " + std::to_string(reply.status) + ": ";
  message += rules.trim_body ? trimSpace(reply.body) : std::string_view(reply.body);
  return Error(std::move(message));
}

Result<HttpResponse> callPeer(HttpClient& client, const HttpRequest& request,
                              const PeerRules& rules) {
  KELBO_TRY_ASSIGN(HttpResponse reply, client.send(request));
  KELBO_TRY(checkReply(reply, rules));
  return reply;
}

HttpClient& defaultHttpClient() {
  // Initialised once even when several threads make the first call together.
  static const std::shared_ptr<HttpClient> client = makeHttpClient(kGenerousTimeout);
  return *client;
}

}  // namespace kelbo::net

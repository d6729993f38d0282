#pragma once

#include <string_view>

#include "base/result.hpp"
#include "net/http_client.hpp"

namespace kelbo::net {

// How one peer's replies are judged, and how a refusal reads:
// "<peer> returned HTTP <status>: <body>", or "HTTP <status>: <body>" for an unnamed peer.
struct PeerRules {
  std::string_view peer = {};  // empty: the refusal names no peer
  int first_refused_status = 300;
  bool trim_body = false;  // Unicode white space off both ends of the body in the refusal
};

// Success for a status below rules.first_refused_status, else the refusal error above.
Status checkReply(const HttpResponse& reply, const PeerRules& rules);

// Sends request through client and checks the final reply. A transport failure comes back
// unchanged; an accepted reply comes back whole, its body untouched.
Result<HttpResponse> callPeer(HttpClient& client, const HttpRequest& request,
                              const PeerRules& rules);

// The client shared by the calls that have no time-out of their own (relay registration, the
// slot-free report, the broadcast command): created on first use, bounded by kGenerousTimeout,
// safe to use from any thread.
HttpClient& defaultHttpClient();

inline HttpHeader jsonContentType() { return {"Content-Type", "application/json"}; }

}  // namespace kelbo::net

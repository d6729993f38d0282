#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "net/http_client.hpp"
#include "wire/messages.hpp"

namespace kelbo::net {

// The client shared by the calls that the product sends without a time-out of their own
// (relay registration, the slot-free report): created on first use, bounded by
// kGenerousTimeout, safe to use from any thread.
HttpClient& defaultHttpClient();

// Sends an agentRegistration to the relay's register URL `url` with `method` ("POST" adds,
// "DELETE" removes). A status below 300 is success and its body is not read; any other
// status fails with "relay returned HTTP <status>: <body>". Transport failures come back
// unchanged.
Status relayCall(HttpClient& client, std::string_view method, std::string_view url,
                 std::string_view repo, std::int64_t issue, std::string_view branch,
                 std::string_view wakeupURL);
// The same through defaultHttpClient().
Status relayCall(std::string_view method, std::string_view url, std::string_view repo,
                 std::int64_t issue, std::string_view branch, std::string_view wakeupURL);

// POST and DELETE of `registration` on relayBaseURL + "/register" (plain concatenation: a
// base ending in "/" gives "//register").
Status relayRegister(std::string_view relayBaseURL, const wire::agentRegistration& registration);
Status relayDeregister(std::string_view relayBaseURL, const wire::agentRegistration& registration);
Status relayRegister(HttpClient& client, std::string_view relayBaseURL,
                     const wire::agentRegistration& registration);
Status relayDeregister(HttpClient& client, std::string_view relayBaseURL,
                       const wire::agentRegistration& registration);

}  // namespace kelbo::net

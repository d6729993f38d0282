#pragma once

#include <string_view>

#include "dispatcher/dispatcher.hpp"
#include "net/http_server.hpp"

namespace kelbo::dispatcher {

inline constexpr std::size_t kWakeupBodyLimit = 65536;

// POST /wakeup: decodes one event, has the dispatcher handle it completely, then answers 200
// with no body.
net::ServerResponse HandleWakeup(Dispatcher& dispatcher, const net::ServerRequest& request);

// True for "owner/name" where both parts are non-empty, made of ASCII letters, digits, '-',
// '_' and '.', and neither is "." or "..": such a name can go into a URL path unescaped.
bool isPlainRepoName(std::string_view repo);

}  // namespace kelbo::dispatcher

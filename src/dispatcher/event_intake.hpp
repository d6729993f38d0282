#pragma once

#include <string_view>

#include "dispatcher/dispatcher.hpp"
#include "net/http_server.hpp"
#include "wire/messages.hpp"

namespace kelbo::dispatcher {

inline constexpr std::size_t kWakeupBodyLimit = 65536;

// POST /wakeup: decodes one event, handles it completely, then answers 200 with no body.
net::ServerResponse HandleWakeup(Dispatcher& dispatcher, const net::ServerRequest& request);

void handleIssueComment(Dispatcher& dispatcher, const wire::wakeupEvent& event);
void handlePullRequestClosed(Dispatcher& dispatcher, const wire::wakeupEvent& event);

}  // namespace kelbo::dispatcher

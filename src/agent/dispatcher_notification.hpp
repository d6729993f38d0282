#pragma once

#include <string_view>

#include "base/result.hpp"
#include "net/http_client.hpp"

namespace kelbo::agent {

// Tells the dispatcher at `dispatcher_url` that `slot` is free: POSTs the slot-free request to
// dispatcher_url + "/slot/free" (joined as written). A transport failure is returned unchanged;
// a reply of 300 or above fails with "HTTP <status>: <body>", the body untrimmed.
Status notifyDispatcherDone(net::HttpClient& client, std::string_view dispatcher_url,
                            std::string_view slot);

// The same through the process-wide default client.
Status notifyDispatcherDone(std::string_view dispatcher_url, std::string_view slot);

}  // namespace kelbo::agent

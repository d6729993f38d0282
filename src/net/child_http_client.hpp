#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "net/http_client.hpp"

namespace kelbo::net {

// An HttpClient that makes each exchange in a short-lived child process of this very program,
// so that the HTTP library, and the many libraries it pulls in, are never loaded here. For a
// long-running process that needs HTTP only at its start and end (the wakeup listener). Replies
// and failures read exactly as makeHttpClient's.
std::shared_ptr<HttpClient> makeChildProcessHttpClient(std::chrono::milliseconds timeout);

// The name (argv[0]) under which the program is started as that child; main() hands over to
// runHttpExchangeChild when it sees it.
inline constexpr std::string_view kHttpExchangeChildName = "kelbo-http-exchange";

// The child's side: reads one request from standard input, makes the exchange, writes the
// outcome to standard output. Returns the exit status.
int runHttpExchangeChild();

}  // namespace kelbo::net

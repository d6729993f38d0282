#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "dispatcher/commands/run_command.hpp"

namespace kelbo::dispatcher {

// `dispatcher run`: checks the flags, finds the token and the LAN address, registers a
// wildcard with the relay, serves until SIGINT/SIGTERM, then deregisters and closes at once.
Status runDispatcherService(const RunOptions& options);

// The Forgejo host for the token look-up: the URL without a leading "https://", then
// without a leading "http://".
std::string forgejoHostOf(std::string_view forgejo_url);

}  // namespace kelbo::dispatcher

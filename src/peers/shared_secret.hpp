#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "net/http_server.hpp"

namespace kelbo::peers {

// Where a secret comes from: the environment variable `variable`, or else the file named by
// the variable of the same name followed by "_FILE".
struct SecretSource {
  std::string_view variable;  // e.g. "KELBO_SECRET"
  std::string_view name;      // for the error about an empty secret, e.g. "the shared secret"
};

// The secret of `source` (a file's content without one trailing line break). nullopt when
// neither variable is set; an empty secret or an unreadable file is an error.
Result<std::optional<std::string>> loadSecret(const SecretSource& source);

// The secret every peer on the network shares, from KELBO_SECRET or KELBO_SECRET_FILE.
Result<std::optional<std::string>> loadSharedSecret();

// The Authorization header carrying the secret; no header without a secret.
std::vector<net::HttpHeader> secretHeaders(const std::optional<std::string>& secret);

// Whether the request carries "Authorization: Bearer <secret>", compared in constant time.
bool carriesSecret(const net::ServerRequest& request, std::string_view secret);

// Wraps every route except those in `open_paths` so that a request without the secret is
// answered 401 "unauthorized". Without a secret the routes come back unchanged.
std::vector<net::Route> requireSecret(std::vector<net::Route> routes,
                                      const std::optional<std::string>& secret,
                                      const std::vector<std::string>& open_paths);

// A fresh capability path, "/wakeup/" followed by 32 lower-case hex digits of system
// randomness: the relay cannot add a header, so knowing this path is its credential.
Result<std::string> makeCapabilityPath();

}  // namespace kelbo::peers

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelbo::net {

// The host of an absolute URL, as written (letter case kept), without port and without the
// brackets of an IPv6 literal. nullopt when the URL has no scheme or does not parse, and
// when the HTTP library cannot be loaded.
std::optional<std::string> parseUrlHost(std::string_view url);

// Where a URL's requests go: scheme and host in lower case, the port as a number, filled in
// from the scheme when the URL has none. Two URLs share an origin when all three are equal.
struct UrlOrigin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const UrlOrigin&) const = default;
};

// nullopt in the same cases as parseUrlHost, and for a scheme without a known default port
// when the URL names none.
std::optional<UrlOrigin> parseUrlOrigin(std::string_view url);

}  // namespace kelbo::net

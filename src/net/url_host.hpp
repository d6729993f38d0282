#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelbo::net {

// The host of an absolute URL, as written (letter case kept), without port and without the
// brackets of an IPv6 literal. nullopt when the URL has no scheme or does not parse, and
// when the HTTP library cannot be loaded.
std::optional<std::string> parseUrlHost(std::string_view url);

}  // namespace kelbo::net

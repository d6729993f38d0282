#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kelbo::forgejo {

// The API token for the Forgejo server `host` (a bare host name): FORGEJO_TOKEN when it is set
// and non-empty, else tokenFromTeaConfig(host). Fails with "no token found; set FORGEJO_TOKEN
// or configure tea". The token itself never appears in an error.
Result<std::string> resolveToken(std::string_view host);

// The token of the first login in the tea configuration whose URL host (port and IPv6
// brackets removed, letter case kept) equals `host`, looking in $HOME/.config/tea/config.yml,
// then $HOME/Library/Application Support/tea/config.yml. A matching login with an empty token
// does not end the search. Returns "" when nothing matches; unreadable or malformed files are
// passed over silently.
std::string tokenFromTeaConfig(std::string_view host);

}  // namespace kelbo::forgejo

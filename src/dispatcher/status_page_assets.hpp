#pragma once

#include <string_view>

namespace kelbo::dispatcher {

// The status page's one style sheet and one script, written inline into the page: it loads
// nothing else, so it works offline and under "default-src 'none'".
extern const std::string_view kStatusPageStyle;
// Refreshes the tables from /slots, /queue and /history every few seconds, with the
// credentials the page itself was loaded with; writes outside text only as textContent.
extern const std::string_view kStatusPageScript;

}  // namespace kelbo::dispatcher

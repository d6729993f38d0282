#pragma once

#include <string>
#include <string_view>

namespace kelbo {

// Text made safe for HTML element content and quoted attribute values: & < > " ' become
// character references, and every byte that is not valid UTF-8 becomes U+FFFD.
std::string htmlEscaped(std::string_view text);

}  // namespace kelbo

#pragma once

#include <string>
#include <string_view>

namespace kelbo::json {

// The text of a string literal that the scanner accepted (quotes included), escapes
// resolved. Bytes that are not well-formed UTF-8 and lone surrogate escapes become U+FFFD.
std::string decodeStringLiteral(std::string_view quoted);

}  // namespace kelbo::json

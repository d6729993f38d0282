#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kelbo::json {

// The JSON text with the white space between its tokens removed and, inside strings, `<`
// `>` `&` U+2028 and U+2029 written as \u003c \u003e \u0026 \u2028 \u2029. Key order,
// duplicate keys, number literals, existing escapes and all other bytes are kept as they are.
// Fails with the parse error unless text is exactly one JSON value (white space around it
// allowed).
Result<std::string> compact(std::string_view text);

}  // namespace kelbo::json

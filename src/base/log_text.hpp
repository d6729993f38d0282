#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/quote.hpp"

namespace kelbo {

namespace log_text_detail {

template <std::size_t N>
void appendPart(std::string& out, const char (&own_text)[N]) {
  out.append(own_text, N - 1);
}
inline void appendPart(std::string& out, std::string_view outside_value) {
  out += escapeControls(outside_value);
}
inline void appendPart(std::string& out, std::int64_t number) { out += std::to_string(number); }

}  // namespace log_text_detail

// Builds one log line from parts, the way a printf-style format reads. A string literal in the
// call is the line's own text and is kept as written; every other text (names, URLs, errors,
// anything that came from a peer or a flag) is an outside value and has its control characters
// escaped (escapeControls), so no value can end the line or forge another one. Integers are
// written in decimal.
template <typename... Parts>
std::string logText(const Parts&... parts) {
  std::string out;
  (log_text_detail::appendPart(out, parts), ...);
  return out;
}

}  // namespace kelbo

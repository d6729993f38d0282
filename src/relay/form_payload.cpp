/*
 * Looks up one field in a form body, taking the pairs from left to right until a name matches.
 * Pairs are split before they are decoded, so an escaped "&" or "=" stays part of its name or
 * value.
 */
#include "relay/form_payload.hpp"

namespace kelbo::relay {
namespace {

int hexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      // Both digits must be there: "%41" passes, "%4" is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, a slash.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> formField(std::string_view body, std::string_view name) {
  while (!body.empty()) {
    const std::size_t end = body.find('&');
    const std::string_view pair = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    const std::size_t equals = pair.find('=');
    const std::optional<std::string> key = unescape(pair.substr(0, equals));
    // A name that is badly escaped is skipped and the search goes on; a badly escaped value of the
    // wanted field ends it with nullopt.
    if (!key || *key != name) continue;
    if (equals == std::string_view::npos) return std::string();
    return unescape(pair.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace kelbo::relay

/*
 * Escapes text for HTML by decoding one UTF-8 sequence at a time and appending a character
 * reference, a replacement character or the original bytes.
 */
#include "base/html.hpp"

#include "base/utf8.hpp"

namespace kelbo {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

std::string_view referenceFor(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return {};
  }
}

}  // namespace

std::string htmlEscaped(std::string_view text) {
  std::string out;
  // Only a starting size: "a<b" has 3 bytes and grows to 6 as "a&lt;b".
  out.reserve(text.size());
  while (!text.empty()) {
    const utf8::DecodedRune rune = utf8::decodeFirst(text);
    if (!rune.valid) {
      utf8::append(out, kReplacementCharacter);
    } else if (const std::string_view reference = referenceFor(text.front());
               rune.length == 1 && !reference.empty()) {
      out.append(reference);
    } else {
      out.append(text.substr(0, rune.length));
    }
    // Invalid input is skipped here too, so the loop ends only if decodeFirst reports a length
    // above 0 for it.
    text.remove_prefix(rune.length);
  }
  return out;
}

}  // namespace kelbo

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace kelbo {

namespace detail {

template <typename Part>
void appendPart(std::string& out, const Part& part) {
  static_assert(!std::is_same_v<Part, bool>, "spell a flag out as text");
  if constexpr (std::is_same_v<Part, char>) {
    out.push_back(part);
  } else if constexpr (std::is_integral_v<Part>) {
    out.append(std::to_string(part));
  } else {
    out.append(std::string_view(part));
  }
}

}  // namespace detail

// Builds a text from string, character and integer parts, the way a printf-style format
// reads: concat("listening on :", port).
template <typename... Parts>
std::string concat(const Parts&... parts) {
  std::string out;
  (detail::appendPart(out, parts), ...);
  return out;
}

// True for the code points Unicode gives the White_Space property: \t \n \v \f \r, space,
// NEL, no-break space, the U+2000 spaces, line and paragraph separators and a few more.
bool isUnicodeSpace(char32_t code_point);

// Removes Unicode white space at both ends, or at the end only. Bytes that are not valid
// UTF-8 are never removed.
std::string_view trimSpace(std::string_view text);
std::string_view trimTrailingSpace(std::string_view text);

// ASCII letters only, the way protocol tokens (HTTP header names, methods) compare.
char toLowerAscii(char c);
std::string toLowerAscii(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Two lower-case hexadecimal digits for each byte.
std::string hexText(std::string_view bytes);

// Compares by simple Unicode case folding as far as it concerns ASCII words: ASCII letters
// match either case, KELVIN SIGN (U+212A) matches 'k' and 'K', LONG S (U+017F) matches 's'
// and 'S'. Every other code point, and every byte that is not valid UTF-8, matches only
// itself.
bool equalsFoldingCase(std::string_view a, std::string_view b);

// The whole of `text` as a decimal integer (an optional leading '-'), or nullopt for anything
// else, an empty text or one out of range included.
[[nodiscard]] std::optional<std::int64_t> wholeNumber(std::string_view text);

}  // namespace kelbo

/*
 * Trims, compares, converts and parses short texts. Trimming and equalsFoldingCase work on code
 * points decoded by utf8::decodeFirst, while the ASCII functions and hexText go byte by byte. The
 * trimming functions return views into the caller's text, which must outlive them.
 */
#include "base/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>

#include "base/utf8.hpp"

namespace kelbo {
namespace {

constexpr std::size_t kMaxSequenceLength = 4;

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U; }

// The fold of the next code point, consumed from `text`. Invalid bytes fold to values above
// every code point, so they match only the same byte.
char32_t takeFolded(std::string_view& text) {
  const utf8::DecodedRune rune = utf8::decodeFirst(text);
  // Taken before the prefix is removed, while text[0] is still the byte just decoded. Byte 0xFF
  // becomes 0x1100FF, beyond the last code point 0x10FFFF.
  const char32_t invalid = 0x110000 + static_cast<unsigned char>(text[0]);
  text.remove_prefix(rune.length);
  if (!rune.valid) return invalid;
  if (rune.code_point == 0x212A) return U'k';  // KELVIN SIGN
  if (rune.code_point == 0x017F) return U's';  // LONG S
  if (rune.code_point >= U'A' && rune.code_point <= U'Z') return rune.code_point + (U'a' - U'A');
  return rune.code_point;
}

// Length of the white space that ends `text`, one code point, or 0.
std::size_t trailingSpaceLength(std::string_view text) {
  // Needs a non-empty text, or the subtraction wraps around. The loop then steps back over at most
  // three continuation bytes to a possible lead byte.
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < kMaxSequenceLength && isContinuationByte(text[start]))
    --start;
  const utf8::DecodedRune rune = utf8::decodeFirst(text.substr(start));
  // The sequence must reach the end of the text. For a blank followed by a stray 0x80, decoding
  // starts at the blank and uses 1 of 2 bytes, so nothing is trimmed.
  const bool whole = rune.valid && rune.length == text.size() - start;
  return whole && isUnicodeSpace(rune.code_point) ? rune.length : 0;
}

}  // namespace

bool isUnicodeSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trimTrailingSpace(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = trailingSpaceLength(text);
    if (length == 0) break;
    text.remove_suffix(length);
  }
  return text;
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    const utf8::DecodedRune rune = utf8::decodeFirst(text);
    if (!rune.valid || !isUnicodeSpace(rune.code_point)) break;
    text.remove_prefix(rune.length);
  }
  return trimTrailingSpace(text);
}

char toLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string toLowerAscii(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return toLowerAscii(c); });
  return lower;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal reads as many bytes from b as a holds.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return toLowerAscii(x) == toLowerAscii(y);
         });
}

std::string hexText(std::string_view bytes) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    text += kDigits[value >> 4U];
    text += kDigits[value & 0x0FU];
  }
  return text;
}

// Sizes are not compared up front, since equal texts may differ in bytes: 'k' takes one and KELVIN
// SIGN three. Both must run out together.
bool equalsFoldingCase(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    if (takeFolded(a) != takeFolded(b)) return false;
  }
  return a.empty() && b.empty();
}

std::optional<std::int64_t> wholeNumber(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it can't use, so "12x" parses as 12 with `stop` short
  // of the end and is refused. A leading blank or '+' fails as well.
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace kelbo

/*
 * Trims Unicode white space with a UTF-8 decoder of its own. The front is trimmed first, then the
 * end, where each step must find the start of the last sequence before decoding it. The result is
 * a view into the caller's text.
 */
#include "base/trim.hpp"

#include <cstddef>
#include <cstdint>

namespace kelbo {
namespace {

bool isUnicodeSpace(char32_t code) {
  switch (code) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return code >= 0x2000 && code <= 0x200A;
  }
}

std::uint8_t byteAt(std::string_view text, std::size_t index) {
  return static_cast<std::uint8_t>(text[index]);
}

// Length of the well-formed UTF-8 sequence starting at `start`, or 0; its code point in `code`.
std::size_t decodeAt(std::string_view text, std::size_t start, char32_t& code) {
  const std::uint8_t lead = byteAt(text, start);
  std::size_t length = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  // Leads 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 only values past
  // U+10FFFF, so the ranges leave them out.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (start + length > text.size()) return 0;
  for (std::size_t offset = 1; offset < length; ++offset) {
    const std::uint8_t next = byteAt(text, start + offset);
    if ((next & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (next & 0x3Fu);
  }
  // Two-byte overlong forms are already excluded by the lead range. E0 80 80 yields code 0, below
  // 0x800, and is refused here.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool invalid = code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF);
  return overlong || invalid ? 0 : length;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  char32_t code = 0;
  while (!text.empty()) {
    const std::size_t length = decodeAt(text, 0, code);
    if (length == 0 || !isUnicodeSpace(code)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (byteAt(text, start) & 0xC0u) == 0x80u) --start;
    const std::size_t length = decodeAt(text, start, code);
    // At least one byte is left, so a failed decode (length 0) also ends the loop. For a final E3
    // 80 80, start moves back two bytes, length is 3 and code is U+3000, so all three bytes go.
    if (length != text.size() - start || !isUnicodeSpace(code)) break;
    text.remove_suffix(length);
  }
  return text;
}

}  // namespace kelbo

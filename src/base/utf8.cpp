/*
 * Decodes and encodes UTF-8 one code point at a time. Invalid input is reported through the
 * `valid` flag with a length of 1, so a caller that removes `length` bytes each time always
 * advances and tries again at the next byte.
 */
#include "base/utf8.hpp"

namespace kelbo::utf8 {
namespace {

constexpr DecodedRune kInvalid{0, 1, false};

bool isContinuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

}  // namespace

DecodedRune decodeFirst(std::string_view text) {
  // Reads the first byte unchecked, so callers test for an empty text beforehand.
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80U) return {lead, 1, true};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0U) == 0xC0U) {
    length = 2, value = lead & 0x1FU, minimum = 0x80;
  } else if ((lead & 0xF0U) == 0xE0U) {
    length = 3, value = lead & 0x0FU, minimum = 0x800;
  } else if ((lead & 0xF8U) == 0xF0U) {
    length = 4, value = lead & 0x07U, minimum = 0x10000;
  } else {
    return kInvalid;
  }
  if (text.size() < length) return kInvalid;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!isContinuation(byte)) return kInvalid;
    value = (value << 6U) | (byte & 0x3FU);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  // `minimum` catches overlong forms: C0 AF decodes to 0x2F, which is below 0x80 and needs just
  // one byte.
  if (value < minimum || value > 0x10FFFF || surrogate) return kInvalid;
  return {value, length, true};
}

void append(std::string& out, char32_t code_point) {
  const auto put = [&out](unsigned value) { out.push_back(static_cast<char>(value)); };
  const auto cp = static_cast<unsigned>(code_point);
  // The ranges mirror those of decodeFirst. U+00E9 takes the two-byte branch: 0xC0 | 3 gives C3
  // and 0x80 | 0x29 gives A9.
  if (cp < 0x80U) {
    put(cp);
  } else if (cp < 0x800U) {
    put(0xC0U | (cp >> 6U));
    put(0x80U | (cp & 0x3FU));
  } else if (cp < 0x10000U) {
    put(0xE0U | (cp >> 12U));
    put(0x80U | ((cp >> 6U) & 0x3FU));
    put(0x80U | (cp & 0x3FU));
  } else {
    put(0xF0U | (cp >> 18U));
    put(0x80U | ((cp >> 12U) & 0x3FU));
    put(0x80U | ((cp >> 6U) & 0x3FU));
    put(0x80U | (cp & 0x3FU));
  }
}

std::size_t countCodePoints(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(decodeFirst(text).length);
    ++count;
  }
  return count;
}

}  // namespace kelbo::utf8

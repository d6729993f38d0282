/*
 * Checks and builds UTF-8 one sequence at a time, with no state between calls. wellFormedLength
 * turns the lead byte into a length, narrows the second byte's range where the lead calls for it,
 * and tests the following bytes through inRange; appendUtf8 goes the other way, from code point to
 * bytes.
 */
#include "json/utf8.hpp"

namespace kelbo::json {
namespace {

bool inRange(std::string_view text, std::size_t at, unsigned char low, unsigned char high) {
  if (at >= text.size()) {
    return false;
  }
  const auto byte = static_cast<unsigned char>(text[at]);
  return byte >= low && byte <= high;
}

}  // namespace

// The lead byte is read unchecked, so at must be below text.size(). E2 82 AC gives 3; if the text
// ends after 82, inRange fails on the absent byte and the result is 0.
std::size_t wellFormedLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    return 1;
  }
  // Second-byte bounds per lead byte exclude overlongs, surrogates and code points past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
  } else {
    return 0;
  }
  if (!inRange(text, at + 1, low, high)) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (!inRange(text, at + i, 0x80, 0xBF)) {
      return 0;
    }
  }
  return length;
}

// Picks the length by magnitude alone, so the caller must pass a valid code point: 0x20AC takes
// the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t code_point) {
  auto put = [&out](char32_t byte) { out.push_back(static_cast<char>(byte)); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    put(0xC0 | (code_point >> 6));
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    put(0xE0 | (code_point >> 12));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

}  // namespace kelbo::json

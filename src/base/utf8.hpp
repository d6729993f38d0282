#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelbo::utf8 {

struct DecodedRune {
  char32_t code_point;  // meaningless when !valid
  std::size_t length;   // bytes consumed: 1 for an invalid byte
  bool valid;
};

// Decodes the first UTF-8 sequence of a non-empty text. Overlong forms, surrogates and values
// above U+10FFFF are invalid and consume one byte.
DecodedRune decodeFirst(std::string_view text);

// Appends the UTF-8 encoding of a valid code point.
void append(std::string& out, char32_t code_point);

// Number of code points, counting each invalid byte as one.
std::size_t countCodePoints(std::string_view text);

}  // namespace kelbo::utf8

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelbo::json {

// Length of the well-formed UTF-8 sequence that starts at text[at], or 0 when the byte there
// does not begin one (overlong forms, encoded surrogates and cut sequences are ill-formed).
std::size_t wellFormedLength(std::string_view text, std::size_t at);

void appendUtf8(std::string& out, char32_t code_point);

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace kelbo::json

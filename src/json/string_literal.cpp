/*
 * Turns the quoted span of a JSON string into its text in one pass, copying well-formed characters
 * whole and resolving escapes, with readUnicodeEscape moving the caller's position past the digits
 * it used.
 */
#include "json/string_literal.hpp"

#include "json/utf8.hpp"

namespace kelbo::json {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Expects hex digits only: whatever is not 0-9 or a-f is computed as A-F. For 00e9 the value goes
// 0, 0, 0xE, 0xE9.
unsigned hexValue(std::string_view four) {
  unsigned value = 0;
  for (char c : four) {
    value <<= 4;
    if (isDigit(c)) {
      value |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<unsigned>(c - 'a' + 10);
    } else {
      value |= static_cast<unsigned>(c - 'A' + 10);
    }
  }
  return value;
}

bool isSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The code point of the \u escape at body[at] (just past the backslash and 'u'), pairing
// surrogates; lone surrogates become U+FFFD. Advances at past what it used.
char32_t readUnicodeEscape(std::string_view body, std::size_t& at) {
  const unsigned unit = hexValue(body.substr(at, 4));
  at += 4;
  if (!isSurrogate(unit)) {
    return unit;
  }
  if (unit <= 0xDBFF && at + 6 <= body.size() && body[at] == '\\' && body[at + 1] == 'u') {
    const unsigned low = hexValue(body.substr(at + 2, 4));
    if (low >= 0xDC00 && low <= 0xDFFF) {
      at += 6;
      return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return 0xFFFD;
}

}  // namespace

std::string decodeStringLiteral(std::string_view quoted) {
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  out.reserve(body.size());
  std::size_t at = 0;
  while (at < body.size()) {
    const char c = body[at];
    if (c != '\\') {
      const std::size_t length = wellFormedLength(body, at);
      if (length == 0) {
        out += kReplacementCharacter;
        ++at;
      } else {
        out.append(body.substr(at, length));
        at += length;
      }
      continue;
    }
    // An accepted literal has no unpaired backslash before its closing quote, so this byte exists.
    const char escape = body[at + 1];
    at += 2;
    switch (escape) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': appendUtf8(out, readUnicodeEscape(body, at)); break;
      // The quote, the backslash and the slash stand for themselves.
      default: out += escape; break;
    }
  }
  return out;
}

}  // namespace kelbo::json

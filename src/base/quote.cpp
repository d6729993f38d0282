/*
 * Turns text into quoted or escaped forms that can be shown on one line. The three functions that
 * take text consume it from the front: utf8::decodeFirst gives the next code point, it is written
 * as itself or as an escape, and its length is removed. The helper appendEscapedCodePoint picks
 * the escape for a valid code point, while a byte that does not decode goes straight to appendHex.
 * No state is kept between calls.
 */
#include "base/quote.hpp"

#include "base/printable_ranges.hpp"
#include "base/utf8.hpp"

namespace kelbo {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

// Writes exactly `digits` hex digits, highest first, padding with zeros. For value 0x1b and 2
// digits, shift 4 gives '1' and shift 0 gives 'b'; bits above the requested width are dropped.
void appendHex(std::string& out, char prefix, unsigned long value, int digits) {
  out.push_back('\\');
  out.push_back(prefix);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(value >> static_cast<unsigned>(shift)) & 0xFU]);
  }
}

// Appends one valid code point, escaped as needed, inside a literal delimited by `quote_char`.
void appendEscapedCodePoint(std::string& out, char32_t code_point, char quote_char) {
  // Must come before the printable test: the quote and the backslash are printable themselves and
  // would otherwise be written bare, ending the literal early or starting a false escape.
  if (code_point == static_cast<char32_t>(quote_char) || code_point == U'\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(code_point));
    return;
  }
  if (isPrintableCodePoint(code_point)) {
    utf8::append(out, code_point);
    return;
  }
  switch (code_point) {
    case U'\a':
      out += "\\a";
      return;
    case U'\b':
      out += "\\b";
      return;
    case U'\f':
      out += "\\f";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (code_point < 0x80) {
    appendHex(out, 'x', code_point, 2);
  } else if (code_point < 0x10000) {
    appendHex(out, 'u', code_point, 4);
  } else {
    appendHex(out, 'U', code_point, 8);
  }
}

// An empty word passes, so quoteWordList shows it as two backquotes.
bool canBackquote(std::string_view text) {
  while (!text.empty()) {
    const utf8::DecodedRune rune = utf8::decodeFirst(text);
    if (!rune.valid) return false;
    const char32_t cp = rune.code_point;
    if (cp == U'`' || cp == 0xFEFF || (cp < U' ' && cp != U'\t') || cp == 0x7F) return false;
    text.remove_prefix(rune.length);
  }
  return true;
}

// Controls that could end a line, move the cursor or reorder what a reader sees.
bool breaksLines(char32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0) || code_point == 0x2028 ||
         code_point == 0x2029 || (code_point >= 0x202A && code_point <= 0x202E) ||
         (code_point >= 0x2066 && code_point <= 0x2069);
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const utf8::DecodedRune rune = utf8::decodeFirst(text);
    if (rune.valid) {
      appendEscapedCodePoint(out, rune.code_point, '"');
    } else {
      appendHex(out, 'x', static_cast<unsigned char>(text[0]), 2);
    }
    text.remove_prefix(rune.length);
  }
  out.push_back('"');
  return out;
}

std::string quoteCharacter(char32_t code_point) {
  std::string out = "'";
  // Values above U+10FFFF and surrogates have no UTF-8 form, and utf8::append requires a valid
  // code point, so U+FFFD takes their place.
  const bool valid = code_point <= 0x10FFFF && !(code_point >= 0xD800 && code_point <= 0xDFFF);
  appendEscapedCodePoint(out, valid ? code_point : char32_t{0xFFFD}, '\'');
  out.push_back('\'');
  return out;
}

std::string quoteWordList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(' ');
    if (canBackquote(words[i])) {
      out.append("`").append(words[i]).append("`");
    } else {
      out += quote(words[i]);
    }
  }
  out.push_back(']');
  return out;
}

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const utf8::DecodedRune rune = utf8::decodeFirst(text);
    if (!rune.valid) {
      appendHex(out, 'x', static_cast<unsigned char>(text[0]), 2);
    } else if (breaksLines(rune.code_point)) {
      appendEscapedCodePoint(out, rune.code_point, '"');  // a control is never the quote
    } else {
      out.append(text.substr(0, rune.length));
    }
    text.remove_prefix(rune.length);
  }
  return out;
}

}  // namespace kelbo

/*
 * Escapes plain text for roff input. Both public functions share one pass that decodes the text
 * rune by rune, and then add what their place needs: a guard at the start of a line, or quotes
 * around an argument.
 */
#include "docs/roff.hpp"

#include <cstdio>

#include "base/utf8.hpp"

namespace kelbo::docs {
namespace {

// Pads to at least four hex digits: U+00E9 gives \[u00E9] and U+1F600 gives \[u1F600].
std::string codePointEscape(char32_t code_point) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\[u%04X]", static_cast<unsigned>(code_point));
  return buffer;
}

std::string escapeCharacters(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const utf8::DecodedRune rune = utf8::decodeFirst(text);
    const char c = text.front();
    text.remove_prefix(rune.length);
    if (!rune.valid) {
      // Bytes that are not valid UTF-8 show up as the replacement character instead of failing the
      // page.
      out += codePointEscape(0xFFFD);
    } else if (rune.code_point >= 0x80) {
      out += codePointEscape(rune.code_point);
    } else if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '\t') {
      out += "        ";  // tabs stops differ between formatters; blanks look the same everywhere
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
      // Other control characters are dropped, line feeds among them, so the result stays a single
      // input line.
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string roffLine(std::string_view text) {
  std::string out = escapeCharacters(text);
  // For text of blanks alone the search gives npos, and npos + 1 is 0, so the whole string is
  // erased.
  out.erase(out.find_last_not_of(' ') + 1);
  // A dot or quote in the first column would start a macro; \& prints nothing and moves it off
  // that column.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::string roffArgument(std::string_view text) {
  std::string out = "\"";
  for (const char c : escapeCharacters(text)) {
    if (c == '"') {
      // A bare double quote would end the argument early.
      out += "\\(dq";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace kelbo::docs

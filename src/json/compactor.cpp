#include "json/compactor.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "json/sax.hpp"
#include "json/word_scan.hpp"

namespace kelbo::json {
namespace {

class IgnoreEvents final : public EventSink {
 public:
  void beginObject() override {}
  void endObject() override {}
  void beginArray() override {}
  void endArray() override {}
  void key(std::string_view /*decoded*/) override {}
  void scalar(ValueKind /*kind*/, std::string_view /*text*/) override {}
};

// The bytes inside a string literal that end it or may be changed by copyStringByte().
constexpr std::array<unsigned char, 6> kStringSpecialBytes = {'"', '\\', '<', '>', '&', 0xE2};

constexpr std::array<bool, 256> kStringSpecial = [] {
  std::array<bool, 256> special{};
  for (const unsigned char c : kStringSpecialBytes) special.at(c) = true;
  return special;
}();

bool isStringSpecial(char c) { return kStringSpecial[static_cast<unsigned char>(c)]; }

bool hasStringSpecial(std::uint64_t word) {
  return std::any_of(kStringSpecialBytes.begin(), kStringSpecialBytes.end(),
                     [word](unsigned char c) { return word_scan::hasByte(word, c); });
}

// Where the run of string bytes from `at` on that are copied as they are ends: eight bytes at a
// time while a whole word is left, then byte by byte.
std::size_t stringRunEnd(std::string_view text, std::size_t at) {
  while (text.size() - at >= sizeof(std::uint64_t) &&
         !hasStringSpecial(word_scan::load(text.data() + at))) {
    at += sizeof(std::uint64_t);
  }
  while (at < text.size() && !isStringSpecial(text[at])) ++at;
  return at;
}

// Copies one byte of a string literal, escaping what is unsafe inside HTML or script.
// Returns how many bytes it consumed.
std::size_t copyStringByte(std::string& out, std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  switch (text[at]) {
    case '<':
      out += "\\u003c";
      return 1;
    case '>':
      out += "\\u003e";
      return 1;
    case '&':
      out += "\\u0026";
      return 1;
    case '\\':
      out += rest.substr(0, 2);
      return 2;  // an escaped quote does not end the string
    default:
      break;
  }
  if (rest.starts_with("\xE2\x80\xA8")) {
    out += "\\u2028";
    return 3;
  }
  if (rest.starts_with("\xE2\x80\xA9")) {
    out += "\\u2029";
    return 3;
  }
  out += text[at];
  return 1;
}

}  // namespace

Result<std::string> compact(std::string_view text) {
  IgnoreEvents ignore;
  if (Result<std::size_t> valid = readEvents(text, ParseMode::kWholeBody, ignore); !valid) {
    return std::move(valid).error();
  }
  // The text is valid JSON, so knowing whether a byte is inside a string is enough.
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t at = 0; at < text.size();) {
    if (in_string) {
      // Inside a string, everything up to the next byte that may need attention is copied as is.
      const std::size_t run_end = stringRunEnd(text, at);
      out.append(text.substr(at, run_end - at));
      at = run_end;
      if (at == text.size()) break;
      if (text[at] != '"') {
        at += copyStringByte(out, text, at);
        continue;
      }
    }
    const char c = text[at];
    if (c == '"') {
      in_string = !in_string;
    }
    if (in_string || !isJsonSpace(c)) {
      out += c;
    }
    ++at;
  }
  return out;
}

}  // namespace kelbo::json

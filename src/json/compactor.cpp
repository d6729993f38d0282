#include "json/compactor.hpp"

#include "json/sax.hpp"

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

// Whether a byte inside a string literal ends it or may be changed by copyStringByte().
bool isStringSpecial(char c) {
  return c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == '\xE2';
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
      std::size_t run_end = at;
      while (run_end < text.size() && !isStringSpecial(text[run_end])) ++run_end;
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

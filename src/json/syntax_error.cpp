/*
 * Translates a RapidJSON error code and offset into a message that names the offending byte and
 * what was being read. syntaxError picks a Describer method by code. Where the code or offset is
 * too coarse, that method looks at the text around the offset to find the exact byte or to tell
 * cases apart. Most paths end in Describer::at, which turns an offset at or past the end of the
 * text into the end-of-input error for the parse mode.
 */
#include "json/syntax_error.hpp"

#include <array>
#include <cstdio>
#include <string>

#include "base/utf8.hpp"

namespace kelbo::json {
namespace {

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A byte as the messages show it, in single quotes.
std::string quoteChar(unsigned char c) {
  switch (c) {
    case '\'':
      return "'\\''";
    case '\\':
      return "'\\\\'";
    case '\a':
      return "'\\a'";
    case '\b':
      return "'\\b'";
    case '\f':
      return "'\\f'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\v':
      return "'\\v'";
    default:
      break;
  }
  char buffer[16];
  if (c < 0x20 || c == 0x7F) {
    std::snprintf(buffer, sizeof buffer, "'\\x%02x'", c);
    return buffer;
  }
  if ((c >= 0x80 && c <= 0xA0) || c == 0xAD) {
    std::snprintf(buffer, sizeof buffer, "'\\u%04x'", c);
    return buffer;
  }
  std::string quoted = "'";
  utf8::append(quoted, c);
  quoted += '\'';
  return quoted;
}

class Describer {
 public:
  Describer(std::string_view text, ParseMode mode) : text_(text), mode_(mode) {}

  // A fault at the byte at `at`, or the end-of-input error when the text ends there.
  [[nodiscard]] Error at(std::size_t at, std::string_view context) const {
    if (at >= text_.size()) {
      return unexpectedEnd();
    }
    return Error("invalid character " + quoteChar(static_cast<unsigned char>(text_[at])) + " " +
                 std::string(context));
  }

  [[nodiscard]] Error unexpectedEnd() const {
    return Error(mode_ == ParseMode::kFirstValue ? "unexpected EOF"
                                                 : "unexpected end of JSON input");
  }

  // The reader sees a NUL byte and the end of the text alike, so the code alone does not prove the
  // text is empty. A byte at the offset is reported as an invalid character; "EOF" is kept for
  // FirstValue input that has really run out.
  [[nodiscard]] Error emptyDocument(std::size_t offset) const {
    if (offset >= text_.size() && mode_ == ParseMode::kFirstValue) {
      return Error("EOF");
    }
    return at(offset, "looking for beginning of value");
  }

  // The reader reports a bad literal, a '-' without digits and a byte that begins no value
  // alike; the bytes before the offset tell them apart.
  [[nodiscard]] Error invalidValue(std::size_t offset) const {
    if (offset > 0 && text_[offset - 1] == '-') {
      return at(offset, "in numeric literal");
    }
    // A literal that breaks off leaves its matched letters just before the offset. In [trux] the
    // offset is 4, the three bytes before it are tru, and the message expects 'e'. The full word
    // is not tried, since a complete literal is no error and word[length] must exist.
    for (std::string_view word : {"true", "false", "null"}) {
      const std::size_t matched = word.size() - 1;
      for (std::size_t length = 1; length <= matched && length <= offset; ++length) {
        if (text_.substr(offset - length, length) == word.substr(0, length)) {
          const auto expected = static_cast<unsigned char>(word[length]);
          return at(offset,
                    "in literal " + std::string(word) + " (expecting " + quoteChar(expected) + ")");
        }
      }
    }
    return at(offset, "looking for beginning of value");
  }

  // The reader points at the backslash of the escape (the first one of a surrogate pair).
  [[nodiscard]] Error invalidHexEscape(std::size_t backslash) const {
    std::size_t bad = firstNonHex(backslash + 2);
    if (bad == backslash + 6) {
      bad = firstNonHex(backslash + 8);
    }
    return at(bad, "in \\u hexadecimal character escape");
  }

  [[nodiscard]] Error invalidSurrogate(std::size_t backslash) const {
    // What follows the six bytes of the first escape decides. With nothing left, or only a
    // backslash, the text ended before a second escape could be read, so this counts as truncation
    // and not as a lone surrogate.
    const std::string_view rest = text_.substr(backslash + 6);
    if (rest.empty() || rest == "\\") {
      return unexpectedEnd();
    }
    return Error("invalid lone surrogate " + std::string(text_.substr(backslash, 6)) +
                 " in string literal");
  }

  // For a bad escape the offset is that of the backslash, but the message must quote the byte
  // after it. Otherwise the offset is already at the faulty byte or at the end of the text.
  [[nodiscard]] Error invalidInString(std::size_t offset) const {
    if (offset < text_.size() && text_[offset] == '\\') {
      return at(offset + 1, "in string escape code");
    }
    return at(offset, "in string literal");
  }

  // Expects the offset of the number's first character and collects the run of number characters
  // from there: for [1e999] the message quotes 1e999.
  [[nodiscard]] Error numberTooBig(std::size_t start) const {
    std::size_t end = start;
    while (end < text_.size() &&
           std::string_view("0123456789+-.eE").find(text_[end]) != std::string_view::npos) {
      ++end;
    }
    return Error("number " + std::string(text_.substr(start, end - start)) +
                 " is beyond the double range");
  }

 private:
  // Looks at no more than four bytes, so a result of from + 4 means all four are hex digits. A
  // result equal to the text size makes at report the end of input.
  [[nodiscard]] std::size_t firstNonHex(std::size_t from) const {
    std::size_t position = from;
    while (position < from + 4 && position < text_.size() && isHexDigit(text_[position])) {
      ++position;
    }
    return position;
  }

  std::string_view text_;
  ParseMode mode_;
};

}  // namespace

Error syntaxError(std::string_view text, ParseMode mode, rapidjson::ParseErrorCode code,
                  std::size_t offset) {
  const Describer describe(text, mode);
  switch (code) {
    case rapidjson::kParseErrorDocumentEmpty:
      return describe.emptyDocument(offset);
    case rapidjson::kParseErrorValueInvalid:
      return describe.invalidValue(offset);
    case rapidjson::kParseErrorObjectMissName:
      return describe.at(offset, "looking for beginning of object key string");
    case rapidjson::kParseErrorObjectMissColon:
      return describe.at(offset, "after object key");
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
      return describe.at(offset, "after object key:value pair");
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
      return describe.at(offset, "after array element");
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
      return describe.invalidHexEscape(offset);
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
      return describe.invalidSurrogate(offset);
    case rapidjson::kParseErrorStringEscapeInvalid:
    case rapidjson::kParseErrorStringMissQuotationMark:
    case rapidjson::kParseErrorStringInvalidEncoding:
      return describe.invalidInString(offset);
    case rapidjson::kParseErrorNumberMissFraction:
      return describe.at(offset, "after decimal point in numeric literal");
    case rapidjson::kParseErrorNumberMissExponent:
      return describe.at(offset, "in exponent of numeric literal");
    case rapidjson::kParseErrorNumberTooBig:
      return describe.numberTooBig(offset);
    // The reader gives this code when a handler callback returns false. In SinkAdapter only open
    // does that, on reaching the depth limit; a new reason to return false would get this message
    // too.
    case rapidjson::kParseErrorTermination:
      return describe.at(offset, "exceeded max depth");
    case rapidjson::kParseErrorDocumentRootNotSingular:
      return trailingDataError(text, offset);
    default:
      break;
  }
  // Codes without a case of their own, kParseErrorUnspecificSyntaxError among them, are reported
  // as a byte that cannot begin a value.
  return describe.at(offset, "looking for beginning of value");
}

// The mode is fixed because readEvents examines what follows the value only when reading a whole
// body.
Error trailingDataError(std::string_view text, std::size_t offset) {
  return Describer(text, ParseMode::kWholeBody).at(offset, "after top-level value");
}

}  // namespace kelbo::json

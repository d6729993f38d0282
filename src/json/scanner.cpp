/*
 * Checks JSON text in one pass and reports each token to a TokenSink as a slice of the input, with
 * nothing decoded. scan builds a Scanner, whose run loop feeds a Step to advance and gets the next
 * one back, until Done or an error. The read methods move pos_ over a token and then call the
 * sink. Open containers are kept in scopes_, which afterValue consults to tell which closing
 * bracket fits. Since peek needs a byte at pos_, the end of the text has to be ruled out before it
 * is called.
 */
#include "json/scanner.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "json/utf8.hpp"

namespace kelbo::json {
namespace {

constexpr std::size_t kMaxDepth = 10000;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A byte as the error messages show it, in single quotes.
std::string quoteChar(unsigned char c) {
  switch (c) {
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
    default: break;
  }
  char buffer[16];
  if (c < 0x20 || c == 0x7F) {
    std::snprintf(buffer, sizeof buffer, "'\\x%02x'", c);
    return buffer;
  }
  // These bytes, read as code points, are control characters, the no-break space (0xA0) and the
  // soft hyphen (0xAD), which would not be visible in a message. Other high bytes are shown as the
  // character with that code point, so 0xE9 appears as é.
  if ((c >= 0x80 && c <= 0xA0) || c == 0xAD) {
    std::snprintf(buffer, sizeof buffer, "'\\u%04x'", c);
    return buffer;
  }
  std::string quoted = "'";
  appendUtf8(quoted, c);
  quoted += '\'';
  return quoted;
}

enum class Scope : char { Object, Array };

class Scanner {
 public:
  Scanner(std::string_view text, ParseMode mode, TokenSink& sink) : text_(text), mode_(mode), sink_(sink) {}

  // For the text [1] the steps are Value, FirstInArray, Value, AfterValue, AfterValue, Done, and
  // the result is 3.
  Result<std::size_t> run() {
    skipSpace();
    if (atEnd()) {
      // In FirstValue mode, input without any value gets its own message, distinct from the
      // "unexpected EOF" of a value that breaks off.
      return Error(mode_ == ParseMode::FirstValue ? "EOF" : "unexpected end of JSON input");
    }
    Step step = Step::Value;
    while (step != Step::Done) {
      Result<Step> next = advance(step);
      if (!next) {
        return std::move(next).error();
      }
      step = *next;
    }
    // Taken before trailing space is skipped, so the returned offset is just past the value in
    // both modes.
    const std::size_t end = pos_;
    if (mode_ == ParseMode::WholeBody) {
      skipSpace();
      if (!atEnd()) {
        return invalid("after top-level value");
      }
    }
    return end;
  }

 private:
  // What the scanner expects next. Nesting lives in scopes_, never on the call stack.
  enum class Step { Value, FirstInObject, FirstInArray, AfterValue, Done };

  Result<Step> advance(Step step) {
    switch (step) {
      case Step::Value: return readValue();
      // An immediate closing bracket is accepted only in this step. After a comma, afterValue goes
      // straight to readKey, so {"a":1,} fails at the closing brace.
      case Step::FirstInObject:
        skipSpace();
        if (!atEnd() && peek() == '}') {
          return closeScope();
        }
        return readKey();
      case Step::FirstInArray:
        skipSpace();
        if (!atEnd() && peek() == ']') {
          return closeScope();
        }
        // Input that ends here is reported by readValue, which makes its own end check.
        return Step::Value;
      case Step::AfterValue: return afterValue();
      case Step::Done: break;
    }
    return Step::Done;
  }

  [[nodiscard]] bool atEnd() const { return pos_ >= text_.size(); }
  [[nodiscard]] char peek() const { return text_[pos_]; }
  void skipSpace() {
    while (!atEnd() && isSpace(peek())) {
      ++pos_;
    }
  }

  [[nodiscard]] Error unexpectedEnd() const {
    return Error(mode_ == ParseMode::FirstValue ? "unexpected EOF" : "unexpected end of JSON input");
  }
  // Needs a byte at pos_ to quote; where the text may have ended, failHere is the one to call.
  [[nodiscard]] Error invalid(std::string_view context) const {
    return Error("invalid character " + quoteChar(static_cast<unsigned char>(peek())) + " " + std::string(context));
  }
  // Fails at the current byte, or with the end-of-input error when there is none.
  [[nodiscard]] Error failHere(std::string_view context) const { return atEnd() ? unexpectedEnd() : invalid(context); }

  // pos_ stays on the bracket until the depth is accepted, so the error quotes the bracket itself.
  // 10000 open containers pass; the 10001st fails before the sink hears of it.
  Result<Step> open(Scope scope) {
    scopes_.push_back(scope);
    if (scopes_.size() > kMaxDepth) {
      return invalid("exceeded max depth");
    }
    ++pos_;
    if (scope == Scope::Object) {
      sink_.beginObject();
      return Step::FirstInObject;
    }
    sink_.beginArray();
    return Step::FirstInArray;
  }

  // Callers have already matched the bracket at pos_ to the innermost scope, so scopes_ is not
  // empty here.
  Step closeScope() {
    ++pos_;
    const Scope scope = scopes_.back();
    scopes_.pop_back();
    scope == Scope::Object ? sink_.endObject() : sink_.endArray();
    return Step::AfterValue;
  }

  Result<Step> readValue() {
    skipSpace();
    if (atEnd()) {
      return unexpectedEnd();
    }
    Status read = success();
    switch (peek()) {
      case '{': return open(Scope::Object);
      case '[': return open(Scope::Array);
      case '"': read = readString(); break;
      case 't': read = readLiteral("true", ValueKind::Boolean); break;
      case 'f': read = readLiteral("false", ValueKind::Boolean); break;
      case 'n': read = readLiteral("null", ValueKind::Null); break;
      default:
        if (peek() != '-' && !isDigit(peek())) {
          return invalid("looking for beginning of value");
        }
        read = readNumber();
        break;
    }
    if (!read) {
      return std::move(read).error();
    }
    return Step::AfterValue;
  }

  // Reads a key and its colon; the member's value comes next.
  Result<Step> readKey() {
    skipSpace();
    if (atEnd() || peek() != '"') {
      return failHere("looking for beginning of object key string");
    }
    const std::size_t start = pos_;
    if (Status read = skipString(); !read) {
      return std::move(read).error();
    }
    // The key is reported before its colon is checked, so on failure the sink may hold a key with
    // no value.
    sink_.key(text_.substr(start, pos_ - start));
    skipSpace();
    if (atEnd() || peek() != ':') {
      return failHere("after object key");
    }
    ++pos_;
    return Step::Value;
  }

  Result<Step> afterValue() {
    // Returning before any space is skipped leaves whatever follows the outermost value unread;
    // run decides by mode whether to look at it.
    if (scopes_.empty()) {
      return Step::Done;
    }
    skipSpace();
    if (atEnd()) {
      return unexpectedEnd();
    }
    const bool object = scopes_.back() == Scope::Object;
    if (peek() == (object ? '}' : ']')) {
      return closeScope();
    }
    if (peek() != ',') {
      return invalid(object ? "after object key:value pair" : "after array element");
    }
    ++pos_;
    return object ? readKey() : Result<Step>(Step::Value);
  }

  Status readString() {
    const std::size_t start = pos_;
    if (Status read = skipString(); !read) {
      return read;
    }
    sink_.scalar(ValueKind::String, text_.substr(start, pos_ - start));
    return success();
  }

  // Starts on the opening quote and stops just past the closing one. Raw control bytes are
  // rejected, but UTF-8 is not checked: bytes from 0x80 up pass, and decodeStringLiteral replaces
  // the ill-formed ones.
  Status skipString() {
    ++pos_;
    while (true) {
      if (atEnd()) {
        return unexpectedEnd();
      }
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return success();
      }
      if (c < 0x20) {
        return invalid("in string literal");
      }
      ++pos_;
      // skipEscape consumes the escaped byte as well, so the quote in \" is not taken for the end
      // of the string.
      if (c == '\\') {
        if (Status escaped = skipEscape(); !escaped) {
          return escaped;
        }
      }
    }
  }

  Status skipEscape() {
    if (atEnd()) {
      return unexpectedEnd();
    }
    const char c = peek();
    if (c == 'u') {
      ++pos_;
      // Only the four digits are checked. Whether surrogates pair up is left to the decoder.
      for (int i = 0; i < 4; ++i) {
        if (atEnd() || !isHexDigit(peek())) {
          return failHere("in \\u hexadecimal character escape");
        }
        ++pos_;
      }
      return success();
    }
    if (std::string_view("\"\\/bfnrt").find(c) == std::string_view::npos) {
      return invalid("in string escape code");
    }
    ++pos_;
    return success();
  }

  // Requires at least one digit, so 1. and 1e+ fail; context names the part of the number that
  // lacks it.
  Status skipDigits(std::string_view context) {
    if (atEnd() || !isDigit(peek())) {
      return failHere(context);
    }
    while (!atEnd() && isDigit(peek())) {
      ++pos_;
    }
    return success();
  }

  Status readNumber() {
    const std::size_t start = pos_;
    if (peek() == '-') {
      ++pos_;
      if (atEnd() || !isDigit(peek())) {
        return failHere("in numeric literal");
      }
    }
    // A leading zero ends the integer part. In [01] the number reported is 0, and afterValue then
    // rejects the 1 as a character after an array element.
    if (peek() == '0') {
      ++pos_;
    } else if (Status digits = skipDigits("in numeric literal"); !digits) {
      return digits;
    }
    if (!atEnd() && peek() == '.') {
      ++pos_;
      if (Status digits = skipDigits("after decimal point in numeric literal"); !digits) {
        return digits;
      }
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) {
        ++pos_;
      }
      if (Status digits = skipDigits("in exponent of numeric literal"); !digits) {
        return digits;
      }
    }
    sink_.scalar(ValueKind::Number, text_.substr(start, pos_ - start));
    return success();
  }

  Status readLiteral(std::string_view word, ValueKind kind) {
    const std::size_t start = pos_;
    // For nulx this fails at x, expecting 'l'. The byte after a complete word is not examined:
    // truex reports true and leaves x to whatever step comes next.
    for (char expected : word) {
      if (atEnd() || peek() != expected) {
        return failHere("in literal " + std::string(word) + " (expecting " + quoteChar(static_cast<unsigned char>(expected)) + ")");
      }
      ++pos_;
    }
    sink_.scalar(kind, text_.substr(start, pos_ - start));
    return success();
  }

  std::string_view text_;
  ParseMode mode_;
  TokenSink& sink_;
  std::size_t pos_ = 0;
  std::vector<Scope> scopes_;
};

}  // namespace

Result<std::size_t> scan(std::string_view text, ParseMode mode, TokenSink& sink) {
  return Scanner(text, mode, sink).run();
}

}  // namespace kelbo::json

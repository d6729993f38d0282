#include "json/sax.hpp"

// Not RAPIDJSON_SSE2 or RAPIDJSON_NEON: their block scan of strings lets control bytes
// 0x1A-0x1F through.
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <string>

#include "base/utf8.hpp"
#include "json/syntax_error.hpp"

namespace kelbo::json {
namespace {

constexpr std::size_t kMaxDepth = 10000;
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// A surrogate code point in UTF-8 form: how the reader stores a lone \udc00-\udfff escape.
bool isEncodedSurrogate(std::string_view text, std::size_t at) {
  const auto byte = [text, at](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  return text.size() - at >= 3 && byte(0) == 0xED && byte(1) >= 0xA0 && byte(1) <= 0xBF &&
         byte(2) >= 0x80 && byte(2) <= 0xBF;
}

bool isWellFormed(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;  // ASCII, the common case
      continue;
    }
    const utf8::DecodedRune rune = utf8::decodeFirst(text.substr(at));
    if (!rune.valid) {
      return false;
    }
    at += rune.length;
  }
  return true;
}

// The text with each ill-formed byte, and each encoded surrogate as a whole, replaced by U+FFFD.
std::string replaceIllFormed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const utf8::DecodedRune rune = utf8::decodeFirst(text.substr(at));
    if (rune.valid) {
      out.append(text.substr(at, rune.length));
      at += rune.length;
    } else {
      out += kReplacementCharacter;
      at += isEncodedSurrogate(text, at) ? 3 : 1;
    }
  }
  return out;
}

// Passes the reader's events on to an EventSink, limiting the nesting depth.
class SinkAdapter : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, SinkAdapter> {
 public:
  explicit SinkAdapter(EventSink& sink) : sink_(sink) {}

  bool Null() { return scalar(ValueKind::kNull, "null"); }
  bool Bool(bool value) { return scalar(ValueKind::kBoolean, value ? "true" : "false"); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    return scalar(ValueKind::kNumber, std::string_view(text, length));
  }
  bool String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    return withValidText(std::string_view(text, length), [this](std::string_view valid) {
      sink_.scalar(ValueKind::kString, valid);
    });
  }
  bool Key(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    return withValidText(std::string_view(text, length),
                         [this](std::string_view valid) { sink_.key(valid); });
  }
  bool StartObject() {
    return open([this] { sink_.beginObject(); });
  }
  bool EndObject(rapidjson::SizeType /*members*/) {
    return close([this] { sink_.endObject(); });
  }
  bool StartArray() {
    return open([this] { sink_.beginArray(); });
  }
  bool EndArray(rapidjson::SizeType /*elements*/) {
    return close([this] { sink_.endArray(); });
  }

 private:
  bool scalar(ValueKind kind, std::string_view text) {
    sink_.scalar(kind, text);
    return true;
  }
  template <typename Deliver>
  static bool withValidText(std::string_view text, Deliver deliver) {
    if (isWellFormed(text)) {
      deliver(text);
    } else {
      deliver(replaceIllFormed(text));
    }
    return true;
  }
  // Returning false stops the reader; syntaxError reports that as the depth limit.
  template <typename Notify>
  bool open(Notify notify) {
    if (depth_ == kMaxDepth) {
      return false;
    }
    ++depth_;
    notify();
    return true;
  }
  template <typename Notify>
  bool close(Notify notify) {
    --depth_;
    notify();
    return true;
  }

  EventSink& sink_;
  std::size_t depth_ = 0;
};

}  // namespace

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Result<std::size_t> readEvents(std::string_view text, ParseMode mode, EventSink& sink) {
  // Iterative: deep nesting costs heap, not stack. Numbers stay as written for exact integers
  // and the round trip. The reader always stops after the first value: the check for what
  // follows is ours, so that a NUL byte there is not taken for the end of the text.
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag |
                              rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseStopWhenDoneFlag;
  rapidjson::MemoryStream stream(text.data(), text.size());
  SinkAdapter adapter(sink);
  rapidjson::Reader reader;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, adapter);
  if (result.IsError()) {
    return syntaxError(text, mode, result.Code(), result.Offset());
  }
  const std::size_t end = stream.Tell();
  if (mode == ParseMode::kWholeBody) {
    std::size_t after = end;
    while (after < text.size() && isJsonSpace(text[after])) {
      ++after;
    }
    if (after < text.size()) {
      return trailingDataError(text, after);
    }
  }
  return end;
}

}  // namespace kelbo::json

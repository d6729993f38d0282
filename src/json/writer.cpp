/*
 * Builds compact JSON into one string through chained calls. Values pass through beforeValue,
 * which decides on the comma from a stack with one flag per open object or array, while after_key_
 * keeps a comma from landing between a key and its value. Begin and end calls must pair up and a
 * key must be followed by one value; of this, just an end call without an open scope is asserted.
 * Strings and times share the escaping in appendEscaped.
 */
#include "json/writer.hpp"

#include <cassert>
#include <cstdio>
#include <ctime>

#include "base/utf8.hpp"

namespace kelbo::json {
namespace {

void appendHexEscape(std::string& out, unsigned code) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
  out += buffer;
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x80) {
      const utf8::DecodedRune rune = utf8::decodeFirst(text.substr(at));
      if (!rune.valid) {
        // One bad byte gives one replacement and advances by one, so decoding starts afresh at the
        // very next byte.
        out += "\\ufffd";
        ++at;
        continue;
      }
      const std::string_view sequence = text.substr(at, rune.length);
      // The two separators differ in their last byte alone, A8 or A9, which picks the escape.
      if (sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9") {
        out += sequence.back() == '\xA8' ? "\\u2028" : "\\u2029";
      } else {
        out += sequence;
      }
      at += rune.length;
      continue;
    }
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        appendHexEscape(out, byte);
        break;
      default:
        if (byte < 0x20) {
          appendHexEscape(out, byte);
        } else {
          out += static_cast<char>(byte);
        }
        break;
    }
    ++at;
  }
}

std::string formatTime(std::optional<TimePoint> when) {
  if (!when) {
    return "0001-01-01T00:00:00Z";
  }
  using std::chrono::duration_cast;
  const auto since_epoch = duration_cast<std::chrono::nanoseconds>(when->time_since_epoch());
  // Flooring keeps the fraction non-negative before 1970: -0.5 s becomes second -1 plus 500000000
  // ns, where truncation would leave a negative fraction.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanoseconds = (since_epoch - seconds).count();
  const std::time_t clock = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  localtime_r(&clock, &local);

  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string out = buffer;
  if (nanoseconds != 0) {
    std::snprintf(buffer, sizeof buffer, ".%09lld", static_cast<long long>(nanoseconds));
    std::string fraction = buffer;
    // Stops before the dot, since a nonzero count has a nonzero digit: .120000000 is trimmed to
    // .12.
    while (fraction.back() == '0') {
      fraction.pop_back();
    }
    out += fraction;
  }
  const long offset_minutes = local.tm_gmtoff / 60;
  if (offset_minutes == 0) {
    out += 'Z';
  } else {
    // The sign is written apart, so the division works on the magnitude: -210 minutes gives
    // -03:30.
    const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    std::snprintf(buffer, sizeof buffer, "%c%02ld:%02ld", offset_minutes < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    out += buffer;
  }
  return out;
}

// A value right after its key takes no comma and leaves the scope's flag alone, since key() has
// already updated it. At top level the stack is empty and nothing is added.
void Writer::beforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_in_scope_.empty()) {
    if (!first_in_scope_.back()) {
      out_ += ',';
    }
    first_in_scope_.back() = false;
  }
}

Writer& Writer::beginObject() {
  beforeValue();
  out_ += '{';
  first_in_scope_.push_back(true);
  return *this;
}

Writer& Writer::endObject() {
  assert(!first_in_scope_.empty());
  first_in_scope_.pop_back();
  out_ += '}';
  return *this;
}

Writer& Writer::beginArray() {
  beforeValue();
  out_ += '[';
  first_in_scope_.push_back(true);
  return *this;
}

Writer& Writer::endArray() {
  assert(!first_in_scope_.empty());
  first_in_scope_.pop_back();
  out_ += ']';
  return *this;
}

Writer& Writer::key(std::string_view name) {
  beforeValue();
  out_ += '"';
  appendEscaped(out_, name);
  out_ += "\":";
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view text) {
  beforeValue();
  out_ += '"';
  appendEscaped(out_, text);
  out_ += '"';
  return *this;
}

Writer& Writer::integer(std::int64_t number) {
  beforeValue();
  out_ += std::to_string(number);
  return *this;
}

Writer& Writer::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

Writer& Writer::time(std::optional<TimePoint> when) { return string(formatTime(when)); }

Writer& Writer::raw(std::string_view json_text) {
  beforeValue();
  out_ += json_text;
  return *this;
}

// A moved-from string has unspecified content, so it is cleared explicitly. Dropping the scopes
// and the key flag lets a new document start even if the last one was left unfinished.
std::string Writer::take() {
  std::string taken = std::move(out_);
  out_.clear();
  first_in_scope_.clear();
  after_key_ = false;
  return taken;
}

}  // namespace kelbo::json

#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelbo::json {

using TimePoint = std::chrono::system_clock::time_point;

// Writes compact JSON (no blanks) by the house rules: `<` `>` `&` as \u003c \u003e \u0026,
// U+2028/U+2029 escaped, \b \f \n \r \t, other control bytes as \u00xx, and every byte that is
// not valid UTF-8 as \ufffd. Commas are placed automatically; keys are written in call order.
class Writer {
 public:
  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view name);
  Writer& string(std::string_view text);
  Writer& integer(std::int64_t number);
  Writer& boolean(bool value);
  Writer& null();
  // RFC 3339 in local time with the fraction trimmed; nullopt is the zero time
  // "0001-01-01T00:00:00Z".
  Writer& time(std::optional<TimePoint> when);
  // A value that is already valid compact JSON, copied unchanged.
  Writer& raw(std::string_view json_text);

  // The text written so far; the writer is empty afterwards.
  [[nodiscard]] std::string take();

 private:
  void beforeValue();
  std::string out_;
  std::vector<bool> first_in_scope_;
  bool after_key_ = false;
};

// The string escaping of the writer, without the surrounding quotes.
void appendEscaped(std::string& out, std::string_view text);

// RFC 3339 text of a point in time as Writer::time() writes it, without quotes.
std::string formatTime(std::optional<TimePoint> when);

}  // namespace kelbo::json

#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.hpp"
#include "json/document.hpp"

namespace kelbo::json {

// Receives the values of a JSON text in document order. Keys and strings arrive decoded, with
// every byte that is not well-formed UTF-8 (and every lone surrogate escape) replaced by
// U+FFFD; numbers arrive as written; booleans as "true" or "false".
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void beginObject() = 0;
  virtual void endObject() = 0;
  virtual void beginArray() = 0;
  virtual void endArray() = 0;
  virtual void key(std::string_view decoded) = 0;
  virtual void scalar(ValueKind kind, std::string_view text) = 0;
};

// Validates text as JSON by mode (nesting up to 10000 levels) and reports its values to sink.
// On failure the sink has seen a prefix of the values. Returns the offset just past the value.
Result<std::size_t> readEvents(std::string_view text, ParseMode mode, EventSink& sink);

// The white space JSON allows between tokens: space, tab, line feed, carriage return.
bool isJsonSpace(char c);

}  // namespace kelbo::json

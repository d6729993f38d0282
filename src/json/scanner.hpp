#pragma once

#include <string_view>

#include "base/result.hpp"
#include "json/document.hpp"

namespace kelbo::json {

// Receives the tokens of a JSON text in order. Spans are slices of the scanned text:
// strings and keys with their quotes and escapes as written, numbers as written.
class TokenSink {
 public:
  virtual ~TokenSink() = default;
  virtual void beginObject() = 0;
  virtual void endObject() = 0;
  virtual void beginArray() = 0;
  virtual void endArray() = 0;
  virtual void key(std::string_view quoted) = 0;
  virtual void scalar(ValueKind kind, std::string_view text) = 0;
};

// Validates text as JSON and reports its tokens to sink as they are found. On failure the
// sink has seen a prefix of the tokens. Returns the offset just past the value read.
Result<std::size_t> scan(std::string_view text, ParseMode mode, TokenSink& sink);

}  // namespace kelbo::json

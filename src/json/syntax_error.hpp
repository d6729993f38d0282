#pragma once

#include <rapidjson/error/error.h>

#include <cstddef>
#include <string_view>

#include "base/result.hpp"
#include "json/document.hpp"

namespace kelbo::json {

// The short message for a failure of RapidJSON's reader at offset in text, for example
// "unexpected end of JSON input" or "invalid character 'x' looking for beginning of value".
// The reader says only what went wrong; the context is read back from the text around offset.
// A handler that stops the reader (kParseErrorTermination) does so only on nesting too deep.
Error syntaxError(std::string_view text, ParseMode mode, rapidjson::ParseErrorCode code,
                  std::size_t offset);

// The error for anything but white space following the value that ends at offset.
Error trailingDataError(std::string_view text, std::size_t offset);

}  // namespace kelbo::json

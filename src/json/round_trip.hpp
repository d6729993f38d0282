#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/document.hpp"
#include "json/writer.hpp"

namespace kelbo::json {

// Writes a parsed value as a general value: object keys in ascending byte order at every
// level with the last of duplicate keys winning, arrays in order, numbers by
// formatNumberLiteral, strings by the writer's escaping. Fails, writing nothing, when a
// number is beyond the double range.
Status writeGeneral(Writer& writer, const Document& document, NodeIndex index);

// Parses one JSON value and writes it back by writeGeneral.
Result<std::string> roundTrip(std::string_view text);

}  // namespace kelbo::json

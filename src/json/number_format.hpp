#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelbo::json {

// A finite double as ECMAScript's Number::toString writes it: the shortest digits that read
// back to the same value, exponent form only below 1e-6 and from 1e21 up ("1e+21",
// "1.5e-7"); -0 is "0".
std::string formatDouble(double value);

// A JSON number literal carried as a general value: an integer literal that fits in int64
// or uint64 is kept exactly; any other is read as a double (values too small to represent
// become 0) and written by formatDouble. nullopt when the value is beyond the double range.
std::optional<std::string> formatNumberLiteral(std::string_view literal);

}  // namespace kelbo::json

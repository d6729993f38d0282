#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelbo::relay {

// The value of the field `name` in an application/x-www-form-urlencoded body, decoded ("+"
// is a blank, "%XX" a byte); nullopt when the field is missing or badly escaped.
std::optional<std::string> formField(std::string_view body, std::string_view name);

}  // namespace kelbo::relay

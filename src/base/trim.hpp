#pragma once

#include <string_view>

namespace kelbo {

// Removes white space as Unicode defines it (ASCII blanks and controls \t \n \v \f \r, NEL,
// no-break space, the U+2000 block, line and paragraph separators, ...) at both ends.
// Bytes that are not valid UTF-8 are never removed.
std::string_view trimSpace(std::string_view text);

}  // namespace kelbo

#pragma once

#include <string>
#include <string_view>

namespace kelbo::docs {

// One input line of man(7) text that prints `text` as written: backslashes and hyphens escaped,
// a leading control character neutralised, code points beyond ASCII as named escapes, and
// trailing blanks dropped.
std::string roffLine(std::string_view text);

// A macro argument: roffLine's escapes, in double quotes, with inner double quotes escaped.
std::string roffArgument(std::string_view text);

}  // namespace kelbo::docs

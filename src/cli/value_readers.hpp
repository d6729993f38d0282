#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.hpp"

namespace kelbo::cli {

// A signed 64-bit integer: optional sign, then decimal, 0x/0X hexadecimal, 0o/0O or leading-0
// octal, or 0b/0B binary digits; single underscores may separate digits (or follow a prefix).
// Fails with `parsing "<text>": invalid syntax` or `parsing "<text>": value out of range`.
Result<std::int64_t> readInteger(std::string_view text);

// 1, t, T, TRUE, true, True and their false counterparts 0, f, F, FALSE, false, False.
Result<bool> readBoolean(std::string_view text);

}  // namespace kelbo::cli

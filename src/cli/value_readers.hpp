#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kelbo::cli {

// A signed 64-bit integer: optional sign, then decimal, 0x/0X hexadecimal, 0o/0O or leading-0
// octal, or 0b/0B binary digits; single underscores may separate digits (or follow a prefix).
// Fails with `parsing "<text>": invalid syntax` or `parsing "<text>": value out of range`.
Result<std::int64_t> readInteger(std::string_view text);

// A duration as a sequence of decimal numbers, each with an optional fraction and a unit
// (ms, s, m, h), such as "300ms", "1.5s" or "1h30m"; a lone "0" is zero. Precision is the
// millisecond. Fails with `invalid duration "<text>"`.
Result<std::chrono::milliseconds> readDuration(std::string_view text);

// The shortest text readDuration reads back as the same value: "0s", "250ms", "5s", "1.5s",
// "2m0s", "1h0m0s".
std::string durationText(std::chrono::milliseconds duration);

// 1, t, T, TRUE, true, True and their false counterparts 0, f, F, FALSE, false, False.
Result<bool> readBoolean(std::string_view text);

}  // namespace kelbo::cli

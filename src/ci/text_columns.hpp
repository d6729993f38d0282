#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelbo::ci {

// Appends text left-aligned in a field of `width` code points (each invalid UTF-8 byte counts
// as one); a longer text is appended whole.
void appendPadded(std::string& out, std::string_view text, std::size_t width);
void appendPadded(std::string& out, std::int64_t number, std::size_t width);

// Text longer than max_bytes is cut to at most max_bytes - 1 bytes followed by "…" (U+2026).
// The cut never splits a character: it backs off to the end of the last whole one.
std::string shortenToBytes(std::string_view text, std::size_t max_bytes);

}  // namespace kelbo::ci

#pragma once

// Scans of text eight bytes at a time, for the JSON reader and compactor.

#include <cstdint>
#include <cstring>

namespace kelbo::json::word_scan {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Eight bytes from `at` on, as one word (any alignment).
inline std::uint64_t load(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether a byte of the word is below `limit` (at most 0x80), exactly when there is one: a
// borrow only ever comes from a byte that is below the limit itself.
inline bool hasByteBelow(std::uint64_t word, std::uint64_t limit) {
  return ((word - kOnes * limit) & ~word & kHighBits) != 0;
}

// Whether a byte of the word is `byte`.
inline bool hasByte(std::uint64_t word, unsigned char byte) {
  return hasByteBelow(word ^ (kOnes * byte), 1);
}

// Whether every byte of the word is ASCII.
inline bool isAscii(std::uint64_t word) { return (word & kHighBits) == 0; }

}  // namespace kelbo::json::word_scan

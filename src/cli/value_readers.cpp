/*
 * Turns flag texts into integers, durations and booleans, and durations back into text. Readers
 * report bad input as an Error that quotes the whole original text, so they parse a shrinking view
 * and keep the original for messages. Integer syntax is checked in two steps: digits and range in
 * the main loop, underscore placement afterwards.
 */
#include "cli/value_readers.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "base/quote.hpp"

namespace kelbo::cli {
namespace {

Error syntaxError(std::string_view text) {
  return Error("parsing " + quote(text) + ": invalid syntax");
}

Error rangeError(std::string_view text) {
  return Error("parsing " + quote(text) + ": value out of range");
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (lower(c) >= 'a' && lower(c) <= 'z') return lower(c) - 'a' + 10;
  // Larger than any base, so the caller's test against the base rejects the character.
  return std::numeric_limits<int>::max();
}

// Underscores must sit between digits, or between a base prefix and a digit.
bool underscoresWellPlaced(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  char last = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  std::size_t i = 0;
  bool hex = false;
  if (text.size() >= 2 && text[0] == '0' &&
      (lower(text[1]) == 'b' || lower(text[1]) == 'o' || lower(text[1]) == 'x')) {
    i = 2;
    // A prefix counts as a digit, which lets "0x_1F" pass, while "_1", "1__2" and "1_" fail.
    last = '0';
    hex = lower(text[1]) == 'x';
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      last = '0';
    } else if (c == '_') {
      if (last != '0') return false;
      last = '_';
    } else {
      if (last == '_') return false;
      last = '!';
    }
  }
  return last != '_';
}

// 0 for a unit that is not known.
double unitMilliseconds(std::string_view unit) {
  if (unit == "ms") return 1;
  if (unit == "s") return 1000;
  if (unit == "m") return 60'000;
  if (unit == "h") return 3'600'000;
  return 0;
}

}  // namespace

Result<std::int64_t> readInteger(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return syntaxError(text);
  unsigned base = 10;
  if (digits[0] == '0') {
    // A marker needs a digit after it. "0x" is therefore read as octal and fails at the "x", "017"
    // drops one character and gives 15, and a lone "0" leaves no digits and gives 0.
    const char marker = digits.size() >= 3 ? lower(digits[1]) : '\0';
    base = marker == 'b' ? 2 : marker == 'o' ? 8 : marker == 'x' ? 16 : 8;
    digits.remove_prefix(base == 8 && marker != 'o' ? 1 : 2);
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The smallest value that no longer fits 64 bits once multiplied by the base; for base 10 it is
  // 1844674407370955162.
  const std::uint64_t cutoff = kMax / base + 1;
  std::uint64_t value = 0;
  bool underscores = false;
  for (const char c : digits) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    const int digit = digitValue(c);
    if (digit >= static_cast<int>(base)) return syntaxError(text);
    if (value >= cutoff) return rangeError(text);
    value *= base;
    const std::uint64_t next = value + static_cast<std::uint64_t>(digit);
    // Unsigned addition wraps around, so a smaller sum means overflow: 18446744073709551610 plus 6
    // gives 0.
    if (next < value) return rangeError(text);
    value = next;
  }
  if (underscores && !underscoresWellPlaced(text)) return syntaxError(text);
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63U;
  // The negative side reaches one further: -9223372036854775808 is accepted, the same number
  // without the sign is not.
  if ((!negative && value >= kLimit) || (negative && value > kLimit)) return rangeError(text);
  if (negative) return static_cast<std::int64_t>(~value + 1);  // two's complement, no overflow
  return static_cast<std::int64_t>(value);
}

Result<std::chrono::milliseconds> readDuration(std::string_view text) {
  const Error invalid("invalid duration " + quote(text));
  // The one number allowed without a unit; "15" fails below because its unit is empty.
  if (text == "0") return std::chrono::milliseconds(0);
  if (text.empty()) return invalid;
  constexpr double kLongest = 1e15;  // about 30 000 years, far beyond any wait
  double total = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    // Each round takes one number and its unit: "1h30m" adds 3,600,000 and then 1,800,000, giving
    // 5,400,000. Signs are not number characters, so "-1s" fails with an empty number.
    const std::size_t number_end = rest.find_first_not_of("0123456789.");
    const std::string_view number = rest.substr(0, number_end);
    if (number.empty() || number == "." || number.find('.') != number.rfind('.')) return invalid;
    rest.remove_prefix(number.size());
    const std::size_t unit_end = rest.find_first_of("0123456789.");
    const std::string_view unit = rest.substr(0, unit_end);
    rest.remove_prefix(unit.size());
    const double unit_ms = unitMilliseconds(unit);
    if (unit_ms == 0) return invalid;
    total += std::stod(std::string(number)) * unit_ms;
    // Checked in every round, which keeps the total well within the range of llround().
    if (total > kLongest) return invalid;
  }
  // Rounds once at the end, so fractions of a millisecond from several parts add up first.
  return std::chrono::milliseconds(std::llround(total));
}

std::string durationText(std::chrono::milliseconds duration) {
  const std::int64_t total = duration.count();
  if (total == 0) return "0s";
  if (total < 1000) return std::to_string(total) + "ms";
  const std::int64_t hours = total / 3'600'000;
  const std::int64_t minutes = (total % 3'600'000) / 60'000;
  std::string text = hours > 0 ? std::to_string(hours) + "h" : "";
  // Minutes are written whenever hours are, even as zero, which gives "1h0m0s".
  if (hours > 0 || minutes > 0) text += std::to_string(minutes) + "m";
  text += std::to_string((total % 60'000) / 1000);
  if (const std::int64_t fraction = total % 1000; fraction != 0) {
    // Adding 1000 and cutting the first digit keeps leading zeros: 50 becomes "1050", then "050",
    // then "05", so 1050 ms reads "1.05s". The fraction is not zero here, so the loop below stops
    // at a digit.
    std::string digits = std::to_string(fraction + 1000).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + "s";
}

Result<bool> readBoolean(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse{"0", "f", "F", "FALSE", "false", "False"};
  // Only these exact spellings match; "tRUE" or "yes" is a syntax error.
  for (const auto word : kTrue) {
    if (text == word) return true;
  }
  for (const auto word : kFalse) {
    if (text == word) return false;
  }
  return syntaxError(text);
}

}  // namespace kelbo::cli

/*
 * Rewrites JSON number literals in one canonical decimal form. formatNumberLiteral first tries
 * 64-bit integers, which keep every digit, and otherwise goes through readDouble and formatDouble,
 * where digits beyond double precision are lost. The helpers expect literals that already follow
 * the JSON grammar and do not check it themselves.
 */
#include "json/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
#define KELBO_HAS_FLOAT_FROM_CHARS 1
#else
#define KELBO_HAS_FLOAT_FROM_CHARS 0
#endif

namespace kelbo::json {
namespace {

bool isIntegerLiteral(std::string_view literal) {
  return literal.find_first_of(".eE") == std::string_view::npos;
}

std::optional<std::string> exactInteger(std::string_view literal) {
  const char* begin = literal.data();
  const char* end = begin + literal.size();
  std::int64_t signed_value = 0;
  if (auto [stop, error] = std::from_chars(begin, end, signed_value);
      error == std::errc() && stop == end) {
    return std::to_string(signed_value);  // also turns "-0" into "0"
  }
  // Reached by integers above the int64 range, such as 9223372036854775808. Unsigned from_chars
  // accepts no minus sign, so a negative literal below the int64 range ends in nullopt and is read
  // as a double.
  std::uint64_t unsigned_value = 0;
  if (auto [stop, error] = std::from_chars(begin, end, unsigned_value);
      error == std::errc() && stop == end) {
    return std::to_string(unsigned_value);
  }
  return std::nullopt;
}

#if KELBO_HAS_FLOAT_FROM_CHARS
// The decimal order of magnitude of a valid JSON number literal that is not zero, used to
// tell an underflow from an overflow. Saturates for absurd exponents.
long long orderOfMagnitude(std::string_view literal) {
  if (!literal.empty() && literal.front() == '-') {
    literal.remove_prefix(1);
  }
  const std::size_t exponent_at = literal.find_first_of("eE");
  long long exponent = 0;
  if (exponent_at != std::string_view::npos) {
    std::string_view digits = literal.substr(exponent_at + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
      digits.remove_prefix(1);
    }
    for (char c : digits) {
      // Digits stop being added once the exponent reaches 1000000000, so it never exceeds
      // 9999999999 and cannot overflow.
      exponent = exponent < 1000000000LL ? exponent * 10 + (c - '0') : exponent;
    }
    exponent = negative ? -exponent : exponent;
    literal = literal.substr(0, exponent_at);
  }
  const std::size_t point = literal.find('.');
  const std::string_view whole = literal.substr(0, point);
  const std::size_t first_nonzero = literal.find_first_of("123456789");
  if (first_nonzero == std::string_view::npos) {
    return exponent;
  }
  if (first_nonzero < whole.size()) {
    // For 123.4e5 the first nonzero digit is at 0 of a three-digit whole part, giving 2 + 5 = 7,
    // as in 1.234e7.
    return static_cast<long long>(whole.size() - first_nonzero - 1) + exponent;
  }
  // For 0.004e2 the first nonzero digit is at 4 and the whole part has length 1, giving -3 + 2 =
  // -1, as in 4e-1.
  return -static_cast<long long>(first_nonzero - whole.size()) + exponent;
}
#endif

// The double nearest to a valid JSON number literal; values too small to represent become
// zero, values too large nullopt.
std::optional<double> readDouble(std::string_view literal) {
#if KELBO_HAS_FLOAT_FROM_CHARS
  double value = 0;
  const auto [stop, error] =
      std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (error == std::errc::result_out_of_range) {
    // from_chars reports the same error for both directions and leaves value unmodified, so the
    // magnitude decides: 1e400 gives 400 and is refused, 1e-400 gives -400 and becomes zero.
    if (orderOfMagnitude(literal) >= 0) {
      return std::nullopt;
    }
    return literal.front() == '-' ? -0.0 : 0.0;
  }
  if (error != std::errc() || stop != literal.data() + literal.size()) {
    return std::nullopt;
  }
  return value;
#else
  // Standard libraries without floating-point from_chars: strtod in the "C" numeric locale,
  // which the program never changes.
  const std::string text(literal);
  const double value = std::strtod(text.c_str(), nullptr);
  // strtod returns an infinity on overflow, while an underflow comes back as zero or a tiny value
  // and is kept.
  if (std::isinf(value)) {
    return std::nullopt;
  }
  return value;
#endif
}

}  // namespace

std::string formatDouble(double value) {
  // Negative zero compares equal to 0, so its sign is dropped here too.
  if (value == 0) {
    return "0";
  }
  std::string sign;
  if (value < 0) {
    sign = "-";
    value = -value;
  }
  char buffer[64];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
  const std::size_t e_at = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e_at)) {
    if (c != '.') {
      digits += c;
    }
  }
  const int exponent = std::atoi(std::string(scientific.substr(e_at + 1)).c_str());
  const int k = static_cast<int>(digits.size());
  // For 1234.5 the buffer holds 1.2345e+03, so digits is 12345, k is 5 and n is 4, and the point
  // goes after the fourth digit.
  const int n = exponent + 1;  // the value is 0.digits × 10^n

  std::string out = sign;
  // 1e20 has k = 1 and n = 21 and gets 20 zeros appended; 1e21 has n = 22 and falls through to the
  // exponent form.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits.substr(0, 1);
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += n - 1 < 0 ? "e-" : "e+";
    out += std::to_string(n - 1 < 0 ? 1 - n : n - 1);
  }
  return out;
}

std::optional<std::string> formatNumberLiteral(std::string_view literal) {
  // An integer too large for both types continues as a double: 18446744073709551616 comes out as
  // 18446744073709552000.
  if (isIntegerLiteral(literal)) {
    if (std::optional<std::string> exact = exactInteger(literal)) {
      return exact;
    }
  }
  std::optional<double> value = readDouble(literal);
  if (!value) {
    return std::nullopt;
  }
  return formatDouble(*value);
}

}  // namespace kelbo::json

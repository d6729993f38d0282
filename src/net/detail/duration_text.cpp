/*
 * Formats milliseconds as short text, switching from whole milliseconds to minutes and seconds at
 * one second.
 */
#include "net/detail/duration_text.hpp"

#include "base/text.hpp"

namespace kelbo::net::detail {

std::string durationText(std::chrono::milliseconds duration) {
  const long long total = duration.count();
  if (total < 1000) return concat(total, "ms");
  const long long minutes = total / 60000;
  const long long seconds = (total % 60000) / 1000;
  long long fraction = total % 1000;
  std::string text = minutes > 0 ? concat(minutes, "m", seconds) : concat(seconds);
  if (fraction != 0) {
    // Adding 1000 keeps leading zeros: 1050 ms leaves 50, then "1050", "050" and finally "05",
    // giving "1.05s".
    std::string digits = std::to_string(fraction + 1000).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + "s";
}

}  // namespace kelbo::net::detail

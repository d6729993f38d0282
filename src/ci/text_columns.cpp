/*
 * Pads table cells by code points rather than bytes, so that accented text lines up, and shortens
 * long text by bytes without splitting a character.
 */
#include "ci/text_columns.hpp"

#include "base/utf8.hpp"

namespace kelbo::ci {

void appendPadded(std::string& out, std::string_view text, std::size_t width) {
  out.append(text);
  const std::size_t length = utf8::countCodePoints(text);
  if (length < width) out.append(width - length, ' ');
}

void appendPadded(std::string& out, std::int64_t number, std::size_t width) {
  appendPadded(out, std::to_string(number), width);
}

std::string shortenToBytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // Testing for 0 first keeps the unsigned subtraction from wrapping round. With "héllo" and
  // max_bytes 3 the budget is 2: h ends at 1, é would end at 3, so the result is "h…".
  const std::size_t budget = max_bytes == 0 ? 0 : max_bytes - 1;
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + utf8::decodeFirst(text.substr(end)).length;
    if (next > budget) break;
    end = next;
  }
  return std::string(text.substr(0, end)) + "\u2026";
}

}  // namespace kelbo::ci

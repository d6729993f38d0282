/*
 * Escapes text for a URL query byte by byte, so a multi-byte UTF-8 character becomes several "%XX"
 * groups.
 */
#include "net/query_escape.hpp"

namespace kelbo::net {
namespace {

bool keptAsIs(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' || byte == '~';
}

}  // namespace

std::string queryEscape(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char each : text) {
    // Where char is signed, a byte above 0x7f would be negative and byte >> 4 would index outside
    // kHexDigits.
    const auto byte = static_cast<unsigned char>(each);
    if (keptAsIs(byte)) {
      escaped.push_back(each);
    } else if (byte == ' ') {
      escaped.push_back('+');
    } else {
      escaped.push_back('%');
      // For '/' (0x2f) the high half gives '2' and the low half 'F'.
      escaped.push_back(kHexDigits[byte >> 4]);
      escaped.push_back(kHexDigits[byte & 0x0f]);
    }
  }
  return escaped;
}

}  // namespace kelbo::net

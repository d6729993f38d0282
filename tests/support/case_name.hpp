#pragma once

#include <cstdio>
#include <ostream>
#include <string_view>

namespace kelbo::testing_support {

// Writes `text` quoted, printable ASCII as it is and every other byte as \xNN, so a table
// case reads well in test listings whatever bytes it holds.
inline void printCaseName(std::string_view text, std::ostream* out) {
  *out << '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
      *out << c;
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    *out << escaped;
  }
  *out << '"';
}

}  // namespace kelbo::testing_support

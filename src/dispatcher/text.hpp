#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelbo::dispatcher {

inline void appendPart(std::string& out, std::string_view part) { out.append(part); }
inline void appendPart(std::string& out, std::int64_t number) { out.append(std::to_string(number)); }

// Builds a message from text and integer parts, the way the printf-style formats read.
template <typename... Parts>
std::string concat(const Parts&... parts) {
  std::string out;
  (appendPart(out, parts), ...);
  return out;
}

}  // namespace kelbo::dispatcher

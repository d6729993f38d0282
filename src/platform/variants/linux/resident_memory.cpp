// The current resident set, from /proc/self/statm (its second field, in pages).
#include "platform/resident_memory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/file_descriptor.hpp"

namespace kelbo::platform {

// Each call reads the file anew, and a failed open, read or parse gives nullopt rather than 0.
std::optional<std::int64_t> residentMemoryBytes() {
  const UniqueFd statm(::open("/proc/self/statm", O_RDONLY | O_CLOEXEC));
  if (!statm.open()) return std::nullopt;
  char buffer[128];
  const ssize_t length = ::read(statm.get(), buffer, sizeof buffer - 1);
  if (length <= 0) return std::nullopt;
  std::string_view fields(buffer, static_cast<std::size_t>(length));
  const std::size_t blank = fields.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  // With "5000 1200 300" this leaves "1200 300"; from_chars stops at the next blank, and 1200
  // pages of 4096 bytes make 4915200. The view's length bounds the parse, so the buffer needs no
  // terminator.
  fields.remove_prefix(blank + 1);
  std::int64_t pages = 0;
  if (std::from_chars(fields.data(), fields.data() + fields.size(), pages).ec != std::errc()) {
    return std::nullopt;
  }
  return pages * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace kelbo::platform

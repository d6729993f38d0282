/*
 * Builds the whole log line in memory, stamp first, before handing it to writeStderr.
 */
#include "platform/logger.hpp"

#include <ctime>
#include <string>

#include "platform/console.hpp"

namespace kelbo::platform {

void logLine(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // With a four-digit year the stamp takes 20 characters, and strftime needs one more for the
  // terminating null.
  char stamp[32];
  const std::size_t stamp_length = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);

  std::string line;
  line.reserve(stamp_length + message.size() + 1);
  line.append(stamp, stamp_length).append(message).push_back('\n');
  writeStderr(line);  // one write, so lines from concurrent tasks never interleave
}

}  // namespace kelbo::platform

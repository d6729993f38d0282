#pragma once

#include <string_view>

namespace kelbo::platform {

// Writes "YYYY/MM/DD HH:MM:SS <message>\n" (local time) to standard error in one write.
void logLine(std::string_view message);

}  // namespace kelbo::platform

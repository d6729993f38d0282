#pragma once

#include <string>

#include "base/result.hpp"

namespace kelbo::platform {

// The working directory: $PWD when it is absolute and names the same directory as "."
// (same device and inode), otherwise the operating system's path from getcwd.
Result<std::string> workingDirectory();

}  // namespace kelbo::platform

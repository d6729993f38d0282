#pragma once

#include <cstdint>

namespace kelbo::platform {

// Raises the soft limit on open descriptors to the hard limit where the system allows it and
// returns the soft limit in force afterwards (a very large value when there is none).
std::uint64_t raiseOpenFileLimit();

}  // namespace kelbo::platform

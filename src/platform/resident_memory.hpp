#pragma once

#include <cstdint>
#include <optional>

namespace kelbo::platform {

// The memory this process holds in RAM, in bytes; nullopt when the system does not tell.
// Where the system offers no current figure, the peak is given instead.
std::optional<std::int64_t> residentMemoryBytes();

}  // namespace kelbo::platform

#pragma once

#include <cstddef>
#include <string>

#include "base/result.hpp"

namespace kelbo::platform {

// `count` bytes from the system's cryptographic random source. Fails with
// "reading random bytes: <cause>".
Result<std::string> secureRandomBytes(std::size_t count);

}  // namespace kelbo::platform

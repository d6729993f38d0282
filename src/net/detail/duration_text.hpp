#pragma once

#include <chrono>
#include <string>

namespace kelbo::net::detail {

// A short human form of a duration: "5s", "1.5s", "250ms", "2m0s".
std::string durationText(std::chrono::milliseconds duration);

}  // namespace kelbo::net::detail

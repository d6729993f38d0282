#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kelbo::agent {

// A slot's name (the matching directory's base name, unchanged) and its listener port.
struct SlotInfo {
  std::string name;
  std::int64_t port = 0;
};

// The conventional listener port of slot `number`: number + 19998, with no upper bound.
std::int64_t slotPort(std::int64_t number);

// Walks `path` from its last element up to its root (or "." for a relative path) and returns
// the innermost element that reads as kelbo-slot-N with N > 0. Looks at the text only.
// Fails with "not inside a kelbo-slot-N worktree (current path: <path>)".
Result<SlotInfo> slotInfoFromPath(std::string_view path);

// slotInfoFromPath of the working directory as the platform reports it (so that a worktree
// entered through a symbolic link is known by the link's name). Fails with
// "getting working directory: <cause>" when the directory cannot be determined.
Result<SlotInfo> currentSlotInfo();

}  // namespace kelbo::agent

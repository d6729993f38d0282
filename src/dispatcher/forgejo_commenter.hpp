#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.hpp"

namespace kelbo::dispatcher {

// Posts a comment on an issue or pull request. Never retries and never logs: the caller
// logs a failure with its own line. Safe to call from several tasks at once.
class ForgejoCommenter {
 public:
  virtual ~ForgejoCommenter() = default;
  virtual Status PostComment(std::string_view repo, std::int64_t issue, std::string_view body) = 0;
};

}  // namespace kelbo::dispatcher

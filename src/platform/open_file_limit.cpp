#include "platform/open_file_limit.hpp"

#include <sys/resource.h>

#include <limits>

namespace kelbo::platform {
namespace {

std::uint64_t asCount(rlim_t limit) {
  return limit == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max()
                                : static_cast<std::uint64_t>(limit);
}

}  // namespace

std::uint64_t raiseOpenFileLimit() {
  rlimit limits{};
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return std::numeric_limits<std::uint64_t>::max();
  if (limits.rlim_cur != limits.rlim_max) {
    rlimit raised = limits;
    raised.rlim_cur = limits.rlim_max;
    // Some systems refuse an unlimited soft value; the old one then stays in force.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limits = raised;
  }
  return asCount(limits.rlim_cur);
}

}  // namespace kelbo::platform

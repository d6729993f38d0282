// macOS tells the current resident size through the Mach task info; other systems give only
// the peak, through getrusage (in kilobytes there).
#include "platform/resident_memory.hpp"

#include <sys/resource.h>

#include <cstdint>
#include <optional>

#if defined(__APPLE__)
#include <mach/mach.h>
#endif

namespace kelbo::platform {

std::optional<std::int64_t> residentMemoryBytes() {
#if defined(__APPLE__)
  mach_task_basic_info_data_t info{};
  mach_msg_type_number_t count = MACH_TASK_BASIC_INFO_COUNT;
  if (::task_info(::mach_task_self(), MACH_TASK_BASIC_INFO, reinterpret_cast<task_info_t>(&info),
                  &count) == KERN_SUCCESS) {
    return static_cast<std::int64_t>(info.resident_size);
  }
  return std::nullopt;
#else
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return std::nullopt;
  return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
#endif
}

}  // namespace kelbo::platform

// Slot names from arbitrary path text: never crashes, and a match is an element of the path.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/slot_identity.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const kelbo::Result<kelbo::agent::SlotInfo> info = kelbo::agent::slotInfoFromPath(path);
  if (info) {
    if (info->name.rfind("kelbo-slot-", 0) != 0) __builtin_trap();
    if (path.find(info->name) == std::string_view::npos) __builtin_trap();
  } else if (info.error().message().find(path) == std::string::npos) {
    __builtin_trap();
  }
  return 0;
}

#include "dispatcher/slot_state.hpp"

#include "base/quote.hpp"

namespace kelbo::dispatcher {

Result<std::vector<SlotConfig>> parseSlotFlags(const std::vector<std::string>& values) {
  std::vector<SlotConfig> configs;
  configs.reserve(values.size());
  for (const std::string& value : values) {
    const std::size_t separator = value.find('=');
    if (separator == std::string::npos || separator == 0 || separator + 1 == value.size()) {
      return Error("invalid --slot " + quote(value) + ": expected name=URL");
    }
    configs.push_back(SlotConfig{value.substr(0, separator), value.substr(separator + 1)});
  }
  return configs;
}

}  // namespace kelbo::dispatcher

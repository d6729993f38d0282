#pragma once

#include <string>

#include "base/result.hpp"

namespace kelbo::agent {

// Tells the dispatcher that this slot has finished its work and prints "slot <name> marked
// free". An empty `slot` is taken from the working directory's kelbo-slot-N ancestor.
Status markSlotDone(const std::string& slot, const std::string& dispatcher_url);

}  // namespace kelbo::agent

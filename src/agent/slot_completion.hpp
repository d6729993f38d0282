#pragma once

#include <cstddef>
#include <string>

#include "base/result.hpp"

namespace kelbo::agent {

inline constexpr std::size_t kMaxSummaryBytes = std::size_t{64} * 1024;

// What the agent says it did: `text`, or the contents of `file` ("-" for standard input);
// "" when neither is given. Fails for both at once or for more than kMaxSummaryBytes.
Result<std::string> readSummary(const std::string& text, const std::string& file);

// Tells the dispatcher that this slot has finished its work, with the agent's summary when it
// is not empty, and prints "slot <name> marked free". An empty `slot` is taken from the
// working directory's kelbo-slot-N ancestor.
Status markSlotDone(const std::string& slot, const std::string& dispatcher_url,
                    const std::string& summary = {});

}  // namespace kelbo::agent

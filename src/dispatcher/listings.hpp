#pragma once

#include <string>
#include <vector>

#include "dispatcher/dispatcher.hpp"

namespace kelbo::dispatcher {

// The slot listing: {"queue_length":N,"slots":{name:record,...}}, names ascending; no "\n".
std::string encodeSlotListing(const SlotListing& listing);

// A slot's status as the status page shows it: "lost" or "passed over" where the periodic
// check or a failed call set it aside, else its listed status.
std::string shownStatus(const slotState& slot);

// The slots set aside: {"name":"lost"|"passed over",...}, names ascending; no "\n".
std::string encodeSlotWatch(const SlotListing& listing);

// The queue listing: [{"evt":{...},"intent":"..."},...], oldest first; "[]" when empty.
std::string encodeQueueListing(const std::vector<queuedWork>& queue);

}  // namespace kelbo::dispatcher

#pragma once

#include <string>
#include <vector>

#include "dispatcher/dispatcher.hpp"

namespace kelbo::dispatcher {

// The slot listing: {"queue_length":N,"slots":{name:record,...}}, names ascending; no "\n".
std::string encodeSlotListing(const SlotListing& listing);

// The queue listing: [{"evt":{...},"intent":"..."},...], oldest first; "[]" when empty.
std::string encodeQueueListing(const std::vector<queuedWork>& queue);

}  // namespace kelbo::dispatcher

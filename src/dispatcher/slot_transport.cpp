#include "dispatcher/slot_transport.hpp"

#include <optional>
#include <string>
#include <utility>

#include "base/quote.hpp"

namespace kelbo::dispatcher {

HttpSlotTransport::HttpSlotTransport(std::shared_ptr<net::HttpClient> client,
                                     std::vector<net::HttpHeader> extra_headers)
    : listeners_(std::move(client), std::move(extra_headers)) {}

Status HttpSlotTransport::postToSlot(const SlotConfig& slot, std::string_view message) {
  return listeners_.postWakeup(slot.URL, message);
}

Status HttpSlotTransport::verifySlotIdentity(const SlotConfig& slot) {
  KELBO_TRY_ASSIGN(const std::optional<std::string> reported, listeners_.reportedSlot(slot.URL));
  if (!reported || reported->empty() || *reported == slot.Name) return success();
  return Error("identity mismatch: expected " + quote(slot.Name) + ", got " + quote(*reported));
}

}  // namespace kelbo::dispatcher

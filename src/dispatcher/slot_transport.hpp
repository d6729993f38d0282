#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "dispatcher/slot_state.hpp"
#include "net/http_client.hpp"
#include "peers/slot_listener_client.hpp"

namespace kelbo::dispatcher {

inline constexpr std::chrono::seconds kSlotCallTimeout{5};

// The only way the dispatcher talks to a slot's wakeup listener. Reads nothing but the
// slot's fixed configuration, so it may be called with or without the dispatcher's lock.
class SlotTransport {
 public:
  virtual ~SlotTransport() = default;
  // POSTs the message to URL + "/wakeup"; a status of 300 or above fails with
  // "slot returned HTTP %d: %s" (body trimmed), a transport failure comes back unchanged.
  virtual Status postToSlot(const SlotConfig& slot, std::string_view message) = 0;
  // GETs URL + "/healthz"; fails unless the reply is exactly 200 and names no other slot.
  virtual Status verifySlotIdentity(const SlotConfig& slot) = 0;
};

class HttpSlotTransport final : public SlotTransport {
 public:
  // extra_headers go out with every call to a slot.
  explicit HttpSlotTransport(std::shared_ptr<net::HttpClient> client,
                             std::vector<net::HttpHeader> extra_headers = {});
  Status postToSlot(const SlotConfig& slot, std::string_view message) override;
  Status verifySlotIdentity(const SlotConfig& slot) override;

 private:
  peers::SlotListenerClient listeners_;
};

}  // namespace kelbo::dispatcher

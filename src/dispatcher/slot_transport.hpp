#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "dispatcher/slot_state.hpp"
#include "net/http_client.hpp"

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
  // GETs URL + "/healthz"; fails with "healthz unreachable: <cause>", with
  // "healthz returned <status>" for any status but exactly 200, and with
  // "identity mismatch: expected %q, got %q" when the reply names another slot.
  virtual Status verifySlotIdentity(const SlotConfig& slot) = 0;
  // verifySlotIdentity, and on success the listener's instance id from its reply's instance
  // header; "" when it sends none. The default knows of no instances.
  virtual Result<std::string> identifySlot(const SlotConfig& slot);
};

// The listeners over HTTP. Paths are appended to the slot's URL as written (a URL ending in
// "/" gives "//wakeup"); extra_headers go out with every call.
class HttpSlotTransport final : public SlotTransport {
 public:
  explicit HttpSlotTransport(std::shared_ptr<net::HttpClient> client,
                             std::vector<net::HttpHeader> extra_headers = {});
  Status postToSlot(const SlotConfig& slot, std::string_view message) override;
  Status verifySlotIdentity(const SlotConfig& slot) override;
  Result<std::string> identifySlot(const SlotConfig& slot) override;

 private:
  [[nodiscard]] net::HttpRequest request(std::string_view method, const SlotConfig& slot,
                                         std::string_view path) const;

  std::shared_ptr<net::HttpClient> client_;
  std::vector<net::HttpHeader> extraHeaders_;
};

}  // namespace kelbo::dispatcher

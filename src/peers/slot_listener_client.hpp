#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "net/http_client.hpp"

namespace kelbo::peers {

// The wakeup listeners of the slots, as the dispatcher reaches them. Each call names the
// listener's base URL; paths are appended as written (a URL ending in "/" gives "//wakeup").
// Keeps no state of its own, so it may be used from any thread.
class SlotListenerClient {
 public:
  // extra_headers go out with every request.
  explicit SlotListenerClient(std::shared_ptr<net::HttpClient> http,
                              std::vector<net::HttpHeader> extra_headers = {});

  // POSTs the message (encoded JSON) to /wakeup. A refusal (300 or above) reads
  // "slot returned HTTP <status>: <trimmed body>"; a transport failure comes back unchanged.
  Status postWakeup(std::string_view listener_url, std::string_view message) const;

  // GETs /healthz and returns the slot name the listener reports: nullopt when the reply does
  // not say (no JSON object, no string "slot"). Fails with "healthz unreachable: <cause>" or,
  // for any status but exactly 200, "healthz returned <status>".
  Result<std::optional<std::string>> reportedSlot(std::string_view listener_url) const;

 private:
  [[nodiscard]] net::HttpRequest request(std::string_view method, std::string_view listener_url,
                                         std::string_view path) const;

  std::shared_ptr<net::HttpClient> http_;
  std::vector<net::HttpHeader> extra_headers_;
};

}  // namespace kelbo::peers

#include "dispatcher/slot_transport.hpp"

#include <optional>
#include <string>
#include <utility>

#include "base/quote.hpp"
#include "base/text.hpp"
#include "wire/messages.hpp"

namespace kelbo::dispatcher {

HttpSlotTransport::HttpSlotTransport(std::shared_ptr<net::HttpClient> client)
    : client_(std::move(client)) {}

Status HttpSlotTransport::postToSlot(const SlotConfig& slot, std::string_view message) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = slot.URL + "/wakeup";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::string(message);
  Result<net::HttpResponse> response = client_->send(request);
  if (!response) return std::move(response).error();
  if (response->status < 300) return success();
  return Error(concat("slot returned HTTP ", std::int64_t{response->status}, ": ",
                      trimSpace(response->body)));
}

Status HttpSlotTransport::verifySlotIdentity(const SlotConfig& slot) {
  net::HttpRequest request;
  request.method = "GET";
  request.url = slot.URL + "/healthz";
  Result<net::HttpResponse> response = client_->send(request);
  if (!response) return wrapError("healthz unreachable", response.error());
  if (response->status != 200) {
    return Error(concat("healthz returned ", std::int64_t{response->status}));
  }
  const std::optional<std::string> reported = wire::slotFromHealthReply(response->body);
  if (!reported || reported->empty() || *reported == slot.Name) return success();
  return Error("identity mismatch: expected " + quote(slot.Name) + ", got " + quote(*reported));
}

}  // namespace kelbo::dispatcher

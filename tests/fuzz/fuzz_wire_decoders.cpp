// Arbitrary bytes into every decoder of the wire bodies; the first byte picks the decoder and
// the rest is the body. Nothing may crash, and what a decoder accepts must come back unchanged
// through its encoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "json/document.hpp"
#include "wire/messages.hpp"

namespace {

namespace wire = kelbo::wire;

bool sameEvent(const wire::wakeupEvent& a, const wire::wakeupEvent& b) {
  return a.Event == b.Event && a.Repo == b.Repo && a.Issue == b.Issue && a.Title == b.Title &&
         a.User == b.User && a.Comment == b.Comment && a.Branch == b.Branch && a.Status == b.Status;
}

void wakeupEvent(std::string_view body) {
  const kelbo::Result<wire::wakeupEvent> event = wire::decodeWakeupEvent(body);
  if (!event) return;
  const kelbo::Result<wire::wakeupEvent> again =
      wire::decodeWakeupEvent(wire::encodeWakeupEvent(*event));
  if (!again || !sameEvent(*event, *again)) std::abort();
}

void slotFreeRequest(std::string_view body) {
  const kelbo::Result<std::string> slot = wire::decodeSlotFreeRequest(body);
  if (!slot) return;
  const kelbo::Result<std::string> again =
      wire::decodeSlotFreeRequest(wire::encodeSlotFreeRequest(*slot));
  if (!again || *again != *slot) std::abort();
}

void healthReply(std::string_view body) {
  const std::optional<std::string> slot = wire::slotFromHealthReply(body);
  if (!slot) return;
  if (wire::slotFromHealthReply(wire::encodeHealthReply(*slot)) != slot) std::abort();
}

void broadcastMessage(std::string_view body) {
  const kelbo::Result<std::string> message = wire::broadcastMessageFrom(body);
  if (!message) return;
  // A built message is already sorted and carries its "event": building it again changes nothing.
  const kelbo::Result<std::string> again = wire::broadcastMessageFrom(*message);
  if (!again || *again != *message) std::abort();
}

void notificationBody(std::string_view body) {
  const std::string line = wire::encodeNotificationBody(body);
  if (line.find('\n') != std::string::npos) std::abort();
  if (!kelbo::json::parse(line).ok()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      wakeupEvent(body);
      break;
    case 1:
      slotFreeRequest(body);
      break;
    case 2:
      healthReply(body);
      break;
    case 3:
      broadcastMessage(body);
      break;
    default:
      notificationBody(body);
      break;
  }
  return 0;
}

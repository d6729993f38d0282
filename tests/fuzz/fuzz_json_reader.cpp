// Feeds arbitrary bytes to the JSON parser and the record decoders: nothing may crash, and
// the parse modes and the compactor must agree on what is valid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/compactor.hpp"
#include "json/document.hpp"
#include "wire/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool whole = kelbo::json::parse(text).ok();
  const bool first = kelbo::json::parse(text, kelbo::json::ParseMode::kFirstValue).ok();
  if (whole && !first) {
    std::abort();  // a body that is one value must also yield its first value
  }
  if (whole != kelbo::json::compact(text).ok()) {
    std::abort();
  }
  (void)kelbo::wire::decodeWakeupEvent(text);
  (void)kelbo::wire::decodeSlotFreeRequest(text);
  (void)kelbo::wire::slotFromHealthReply(text);
  return 0;
}

// The general value round trip writes valid JSON that round-trips to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/round_trip.hpp"
#include "wire/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Input the round trip refuses is skipped, and a refusal of its own output on the second pass
  // counts as a failure.
  kelbo::Result<std::string> once = kelbo::json::roundTrip(text);
  if (once) {
    kelbo::Result<std::string> twice = kelbo::json::roundTrip(*once);
    if (!twice || *twice != *once) {
      std::abort();
    }
  }
  kelbo::Result<std::string> message = kelbo::wire::broadcastMessageFrom(text);
  // The message is held to a weaker rule than above: it has to be readable by the round trip, but
  // its bytes may change there.
  if (message && !kelbo::json::roundTrip(*message)) {
    std::abort();
  }
  return 0;
}

// Compaction is idempotent, and its output is valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/compactor.hpp"
#include "wire/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kelbo::Result<std::string> once = kelbo::json::compact(text);
  // Input the compactor refuses is skipped. Accepted input needs a second pass that succeeds as
  // well as matching: `!twice` is tested first, so `*twice` is read only when it holds a value.
  if (once) {
    kelbo::Result<std::string> twice = kelbo::json::compact(*once);
    if (!twice || *twice != *once) {
      std::abort();
    }
  }
  (void)kelbo::wire::encodePendingReply({kelbo::wire::encodeNotificationBody(text)});
  return 0;
}

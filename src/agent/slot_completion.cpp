#include "agent/slot_completion.hpp"

#include "agent/slot_identity.hpp"
#include "peers/dispatcher_client.hpp"
#include "peers/shared_secret.hpp"
#include "platform/console.hpp"

namespace kelbo::agent {
namespace {

Result<std::string> slotName(const std::string& given) {
  if (!given.empty()) return given;
  auto detected = currentSlotInfo();
  if (!detected) {
    return wrapError("--slot not set and could not auto-detect from path", detected.error());
  }
  return detected->name;
}

}  // namespace

Status markSlotDone(const std::string& slot, const std::string& dispatcher_url) {
  KELBO_TRY_ASSIGN(const std::string name, slotName(slot));
  KELBO_TRY_ASSIGN(const std::optional<std::string> secret, peers::loadSharedSecret());
  const peers::DispatcherClient dispatcher(dispatcher_url, net::defaultHttpClient(),
                                           peers::secretHeaders(secret));
  if (Status notified = dispatcher.notifyDispatcherDone(name); !notified) {
    return wrapError("notifying dispatcher", notified.error());
  }
  platform::writeStdout("slot " + name + " marked free\n");
  return success();
}

}  // namespace kelbo::agent

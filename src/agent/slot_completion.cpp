#include "agent/slot_completion.hpp"

#include "agent/dispatcher_notification.hpp"
#include "agent/slot_identity.hpp"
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
  auto name = slotName(slot);
  if (!name) return std::move(name).error();
  if (Status notified = notifyDispatcherDone(dispatcher_url, *name); !notified) {
    return wrapError("notifying dispatcher", notified.error());
  }
  platform::writeStdout("slot " + *name + " marked free\n");
  return success();
}

}  // namespace kelbo::agent

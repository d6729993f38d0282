#include "agent/notification_printer.hpp"

#include <string>
#include <utility>

#include "platform/console.hpp"
#include "wire/messages.hpp"

namespace kelbo::agent {

NotificationPrinter::NotificationPrinter() : sink_(platform::writeStdout) {}

NotificationPrinter::NotificationPrinter(Sink sink) : sink_(std::move(sink)) {}

void NotificationPrinter::printWakeup(std::string_view body) {
  static constexpr std::string_view kPrefix = "WAKEUP ";
  std::string line(kPrefix);
  line.append(wire::encodeNotificationBody(body)).push_back('\n');
  const std::lock_guard lock(mutex_);
  sink_(line);
}

}  // namespace kelbo::agent

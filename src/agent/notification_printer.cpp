#include "agent/notification_printer.hpp"

#include <string>
#include <utility>

#include "platform/console.hpp"
#include "platform/sigpipe.hpp"
#include "wire/messages.hpp"

namespace kelbo::agent {

NotificationPrinter::NotificationPrinter() : sink_(platform::writeStdoutUnlessClosed) {
  // A reader that has gone must show up as EPIPE rather than end the process.
  platform::ignoreSigpipe();
}

NotificationPrinter::NotificationPrinter(Sink sink)
    : sink_([sink = std::move(sink)](std::string_view line) {
        sink(line);
        return true;
      }) {}

NotificationPrinter::NotificationPrinter(CheckedSink sink) : sink_(std::move(sink)) {}

bool NotificationPrinter::printWakeup(std::string_view body) {
  static constexpr std::string_view kPrefix = "WAKEUP ";
  std::string line(kPrefix);
  line.append(wire::encodeNotificationBody(body)).push_back('\n');
  const std::lock_guard lock(mutex_);
  if (!reader_gone_ && !sink_(line)) reader_gone_ = true;
  return !reader_gone_;
}

bool NotificationPrinter::readerGone() const {
  const std::lock_guard lock(mutex_);
  return reader_gone_;
}

}  // namespace kelbo::agent

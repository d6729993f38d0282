/*
 * Formats notifications as WAKEUP lines and writes them one at a time. Printing goes through a
 * Turn, which holds the mutex, and on to printLocked, which calls the sink and remembers when the
 * reader has gone.
 */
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

// A plain sink cannot report a lost reader, so the wrapper answers true and such a printer never
// counts its reader as gone.
NotificationPrinter::NotificationPrinter(Sink sink)
    : sink_([sink = std::move(sink)](std::string_view line) {
        sink(line);
        return true;
      }) {}

NotificationPrinter::NotificationPrinter(CheckedSink sink) : sink_(std::move(sink)) {}

std::string NotificationPrinter::wakeupLine(std::string_view body) {
  return lineOfEncoded(wire::encodeNotificationBody(body));
}

std::string NotificationPrinter::lineOfEncoded(std::string_view encoded_body) {
  static constexpr std::string_view kPrefix = "WAKEUP ";
  std::string line;
  // Prefix 7, body, newline 1: a 4-byte body makes a 12-byte line.
  line.reserve(kPrefix.size() + encoded_body.size() + 1);
  line.append(kPrefix).append(encoded_body).push_back('\n');
  return line;
}

bool NotificationPrinter::printWakeup(std::string_view body) {
  // The temporary Turn lives to the end of the statement, so the lock covers the whole print.
  return turn().print(wakeupLine(body));
}

NotificationPrinter::Turn NotificationPrinter::turn() { return {*this, std::unique_lock(mutex_)}; }

bool NotificationPrinter::Turn::print(std::string_view line) { return printer_->printLocked(line); }

bool NotificationPrinter::printLocked(std::string_view line) {
  // The flag is never reset: after the first false from the sink, later lines skip the sink.
  if (!reader_gone_ && !sink_(line)) reader_gone_ = true;
  return !reader_gone_;
}

bool NotificationPrinter::readerGone() const {
  const std::lock_guard lock(mutex_);
  return reader_gone_;
}

}  // namespace kelbo::agent

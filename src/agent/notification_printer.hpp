#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace kelbo::agent {

// Prints "WAKEUP <body>\n" for each notification, the body as one line of JSON
// (wire::encodeNotificationBody), so no body can forge a line of its own. Each line goes to
// the sink in one call, and calls are serialised, so lines of concurrent notifications never
// interleave even when a line is larger than what the kernel writes atomically.
class NotificationPrinter {
 public:
  using Sink = std::function<void(std::string_view)>;
  // A sink that tells whether the line can still reach a reader: false once it has gone.
  using CheckedSink = std::function<bool(std::string_view)>;

  // The right to print one line, held while nothing else prints.
  class Turn {
   public:
    // Prints the line; returns false, without printing, once the reader is gone.
    bool print(std::string_view line);

   private:
    friend class NotificationPrinter;
    Turn(NotificationPrinter& printer, std::unique_lock<std::mutex> lock)
        : printer_(&printer), lock_(std::move(lock)) {}
    NotificationPrinter* printer_;
    std::unique_lock<std::mutex> lock_;
  };

  // The default sink is standard output, unbuffered; a write that finds no reader left
  // (EPIPE) counts as the reader gone.
  NotificationPrinter();
  explicit NotificationPrinter(Sink sink);
  explicit NotificationPrinter(CheckedSink sink);

  // "WAKEUP <body>\n".
  static std::string wakeupLine(std::string_view body);
  // The same line, of a body already written by wire::encodeNotificationBody.
  static std::string lineOfEncoded(std::string_view encoded_body);

  // Prints the line of the body; returns false, without printing, once the reader is gone.
  bool printWakeup(std::string_view body);

  // A turn, once whatever is printing has finished.
  Turn turn();

  // Whether a print has found the reader gone.
  [[nodiscard]] bool readerGone() const;

 private:
  bool printLocked(std::string_view line);

  mutable std::mutex mutex_;
  CheckedSink sink_;
  bool reader_gone_ = false;
};

}  // namespace kelbo::agent

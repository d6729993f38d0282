#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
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
  // Whether the sink would take a line of the given size without waiting for its reader.
  using Readiness = std::function<bool(std::size_t)>;

  // The right to print one line, held while nothing else prints; see tryTurnFor().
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
  // Without `ready`, no line is ever known to go out without waiting.
  explicit NotificationPrinter(CheckedSink sink, Readiness ready = nullptr);

  // "WAKEUP <body>\n".
  static std::string wakeupLine(std::string_view body);
  // The same line, of a body already written by wire::encodeNotificationBody.
  static std::string lineOfEncoded(std::string_view encoded_body);

  // Prints the line of the body; returns false, without printing, once the reader is gone.
  bool printWakeup(std::string_view body);

  // A turn, once whatever is printing has finished.
  Turn turn();

  // A turn at once, when nothing else is printing and a line of `size` bytes would go out
  // without waiting (or the reader is gone); otherwise nothing.
  std::optional<Turn> tryTurnFor(std::size_t size);

  // Whether a print has found the reader gone.
  [[nodiscard]] bool readerGone() const;

 private:
  bool printLocked(std::string_view line);

  mutable std::mutex mutex_;
  CheckedSink sink_;
  Readiness ready_;
  bool reader_gone_ = false;
};

}  // namespace kelbo::agent

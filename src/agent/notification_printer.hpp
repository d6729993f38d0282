#pragma once

#include <functional>
#include <mutex>
#include <string_view>

namespace kelbo::agent {

// Prints "WAKEUP <body>\n" for each notification, the body as one line of JSON
// (wire::encodeNotificationBody), so no body can forge a line of its own. Each line goes to
// the sink in one call, and calls are serialised, so lines of concurrent notifications never
// interleave even when a line is larger than what the kernel writes atomically.
class NotificationPrinter {
 public:
  using Sink = std::function<void(std::string_view)>;

  // The default sink is standard output, unbuffered.
  NotificationPrinter();
  explicit NotificationPrinter(Sink sink);

  void printWakeup(std::string_view body);

 private:
  std::mutex mutex_;
  Sink sink_;
};

}  // namespace kelbo::agent

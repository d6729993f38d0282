#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace kelbo {

// An error travels as its message: the failed step, a colon, a blank and the cause.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  [[nodiscard]] const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// Wraps a cause with the step that failed: wrapError("registering with relay", cause)
// reads "registering with relay: <cause>".
inline Error wrapError(std::string_view step, const Error& cause) {
  std::string message;
  message.reserve(step.size() + 2 + cause.message().size());
  message.append(step).append(": ").append(cause.message());
  return Error(std::move(message));
}

}  // namespace kelbo

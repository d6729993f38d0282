#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.hpp"

namespace kelbo {

namespace detail {

// Reading the side a Result does not hold is a programming error: stop at once, naming it,
// rather than run on with undefined behaviour.
[[noreturn]] inline void stopOnResultMisuse(std::string_view what, std::string_view message) {
  std::fprintf(stderr, "%.*s%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail

// A value or an Error, in the shape of std::expected (C++23), for fallible operations.
// value() on an error and error() on a success end the process with a message on stderr.
template <typename T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, Error>, "Result<Error> is ambiguous");

 public:
  Result(T value)
      : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error)
      : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  [[nodiscard]] T& value() & { return *checkedValue(); }
  [[nodiscard]] const T& value() const& { return *checkedValue(); }
  [[nodiscard]] T&& value() && { return std::move(*checkedValue()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  [[nodiscard]] const Error& error() const& { return *checkedError(); }
  [[nodiscard]] Error&& error() && { return std::move(*checkedError()); }

 private:
  T* checkedValue() { return const_cast<T*>(std::as_const(*this).checkedValue()); }
  const T* checkedValue() const {
    if (const T* held = std::get_if<0>(&state_)) return held;
    detail::stopOnResultMisuse("Result::value() called on an error: ",
                               std::get<1>(state_).message());
  }
  Error* checkedError() { return const_cast<Error*>(std::as_const(*this).checkedError()); }
  const Error* checkedError() const {
    if (const Error* held = std::get_if<1>(&state_)) return held;
    detail::stopOnResultMisuse("Result::error() called on a success", "");
  }

  std::variant<T, Error> state_;
};

// Success or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  [[nodiscard]] const Error& error() const& { return checkedError(); }
  [[nodiscard]] Error&& error() && { return std::move(const_cast<Error&>(checkedError())); }

 private:
  const Error& checkedError() const {
    if (!error_) detail::stopOnResultMisuse("Result::error() called on a success", "");
    return *error_;
  }

  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status success() { return {}; }

}  // namespace kelbo

#define KELBO_TRY_CONCAT_INNER(a, b) a##b
#define KELBO_TRY_CONCAT(a, b) KELBO_TRY_CONCAT_INNER(a, b)

// KELBO_TRY(expr): evaluates a Status or Result and returns its error from the enclosing
// function (whose Result type may differ) when it failed.
#define KELBO_TRY(expr)                                                  \
  do {                                                                   \
    auto&& kelbo_try_result_ = (expr);                                   \
    if (!kelbo_try_result_) return std::move(kelbo_try_result_).error(); \
  } while (false)

// KELBO_TRY_ASSIGN(target, expr): the same for a Result<T>, then moves its value into target,
// which may be a declaration: KELBO_TRY_ASSIGN(auto token, resolveToken(host));
// NOLINTBEGIN(bugprone-macro-parentheses): `target` may be a declaration, `result` a name.
#define KELBO_TRY_ASSIGN(target, expr) \
  KELBO_TRY_ASSIGN_IMPL(KELBO_TRY_CONCAT(kelbo_try_result_, __LINE__), target, expr)
#define KELBO_TRY_ASSIGN_IMPL(result, target, expr) \
  auto result = (expr);                             \
  if (!result) return std::move(result).error();    \
  target = std::move(result).value()
// NOLINTEND(bugprone-macro-parentheses)

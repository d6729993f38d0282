/*
 * Checks the type that holds either a value or an error. Reading the side it does not hold ends
 * the process with a message, and the two try macros leave the enclosing function at the first
 * error.
 */
#include "base/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kelbo {
namespace {

TEST(ResultDeathTest, ReadingTheSideItDoesNotHoldStopsWithAMessage) {
  // A death test runs the statement in a child process and matches its error output against a
  // regular expression, hence the escaped parentheses.
  EXPECT_DEATH((void)Result<int>(Error("no such slot")).value(),
               "Result::value\\(\\) called on an error: no such slot");
  EXPECT_DEATH((void)*Result<std::string>(Error("gone")), "called on an error: gone");
  EXPECT_DEATH((void)Result<int>(7).error(), "Result::error\\(\\) called on a success");
  EXPECT_DEATH((void)success().error(), "Result::error\\(\\) called on a success");
}

Result<int> parsed(bool ok) { return ok ? Result<int>(41) : Result<int>(Error("bad number")); }
Status checked(bool ok) { return ok ? success() : Status(Error("check failed")); }

// Returns the error of the first failing step; a move-only value passes through intact.
Result<std::string> steps(bool check_ok, bool parse_ok) {
  KELBO_TRY(checked(check_ok));
  KELBO_TRY_ASSIGN(const int number, parsed(parse_ok));
  // A unique_ptr cannot be copied, so this compiles only if the macro moves the value out. With 41
  // parsed, it holds 42.
  KELBO_TRY_ASSIGN(auto owned, Result<std::unique_ptr<int>>(std::make_unique<int>(number + 1)));
  return std::to_string(*owned);
}

TEST(ResultTryTest, ReturnsTheFirstErrorOrGoesOnWithTheValue) {
  EXPECT_EQ(steps(true, true).value(), "42");
  EXPECT_EQ(steps(false, true).error().message(), "check failed");
  EXPECT_EQ(steps(true, false).error().message(), "bad number");

  std::string assigned = "before";
  auto assign = [&](Result<std::string> given) -> Status {
    // The target is an existing variable here; on an error the macro returns before assigning, so
    // the old text stays.
    KELBO_TRY_ASSIGN(assigned, std::move(given));
    return success();
  };
  EXPECT_FALSE(assign(Error("kept")).ok());
  EXPECT_EQ(assigned, "before");
  EXPECT_TRUE(assign(std::string("after")).ok());
  EXPECT_EQ(assigned, "after");
}

}  // namespace
}  // namespace kelbo

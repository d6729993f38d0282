/*
 * Checks how CommandPolicy decides who may give commands, with the permission look-up and the
 * clock replaced by lambdas over local variables.
 */
#include "dispatcher/command_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelbo::dispatcher {
namespace {

TEST(CommandPolicy, PermissionAnswersAreKeptFiveMinutesAndFailuresNotAtAll) {
  std::vector<std::string> asked;
  Result<std::string> answer = std::string("write");
  auto now = std::chrono::steady_clock::time_point{};
  CommandPolicy policy(
      "", {{}, "write"},
      [&](std::string_view user) {
        asked.emplace_back(user);
        return answer;
      },
      [&] { return now; });

  EXPECT_EQ(policy.refusalFor("Ana"), std::nullopt);
  // The look-up would now say "read", but one second before the limit the kept "write" still
  // decides; at exactly the limit the look-up is asked again.
  answer = std::string("read");
  now += kPermissionCacheTime - std::chrono::seconds(1);
  EXPECT_EQ(policy.refusalFor("ana"), std::nullopt);  // still the kept answer, any letter case
  now += std::chrono::seconds(1);
  EXPECT_EQ(policy.refusalFor("ana"), R"(permission "read", needs write)");

  answer = Error("Forgejo returned HTTP 500: boom");
  // The kept "read" has to expire first, or the failing look-up would not be reached.
  now += kPermissionCacheTime;
  EXPECT_EQ(policy.refusalFor("ana"), "permission look-up failed: Forgejo returned HTTP 500: boom");
  answer = std::string("admin");
  EXPECT_EQ(policy.refusalFor("ana"), std::nullopt);
  // Five decisions took four questions: only the second decision used a kept answer.
  EXPECT_EQ(asked, (std::vector<std::string>{"Ana", "ana", "ana", "ana"}));
}

TEST(CommandPolicy, OwnLoginAndRefusalAnswersIgnoreLetterCase) {
  CommandPolicy policy("Kelbo-Bot", {{"ana"}, ""}, nullptr);
  EXPECT_TRUE(policy.isOwnComment("kelbo-bot"));
  EXPECT_FALSE(policy.isOwnComment(""));
  // An empty own login does not match an empty user name.
  EXPECT_FALSE(CommandPolicy("", {}, nullptr).isOwnComment(""));
  EXPECT_EQ(policy.refusalFor("ANA"), std::nullopt);
  EXPECT_EQ(policy.refusalFor("eve"), "not in --allow-user");
  // Refusals are remembered per user and issue, so eve counts as new again on issue 2.
  EXPECT_TRUE(policy.firstRefusalOn("eve", 1));
  EXPECT_FALSE(policy.firstRefusalOn("EVE", 1));
  EXPECT_TRUE(policy.firstRefusalOn("eve", 2));
}

}  // namespace
}  // namespace kelbo::dispatcher

#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelbo::platform {
namespace {

Result<ProcessOutput> runShell(const std::string& script, std::string_view input = {},
                               ChildStderr stderr_mode = ChildStderr::kCollect) {
  return makeProcessRunner()->run({{"sh", "-c", script}, input, stderr_mode});
}

TEST(ProcessRunner, FeedsInputAndCollectsBothStreams) {
  auto result = runShell("cat; echo oops >&2", "hello\n");
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->stdout_bytes.view(), "hello\n");
  EXPECT_EQ(result->stderr_text, "oops\n");
}

TEST(ProcessRunner, MovesDataLargerThanAnyPipeBothWaysAtOnce) {
  std::string input(24 * 1024 * 1024, 'x');
  for (std::size_t i = 0; i < input.size(); i += 4099) input[i] = static_cast<char>('a' + i % 26);
  auto result = makeProcessRunner()->run({{"cat"}, input, ChildStderr::kCollect});
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_TRUE(result->stdout_bytes.view() == input);
}

TEST(ProcessRunner, ChildThatStopsReadingEarlyDoesNotKillUs) {
  const std::string input(8 * 1024 * 1024, 'y');
  auto result = runShell("head -c 10", input);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->stdout_bytes.view(), std::string(10, 'y'));
}

TEST(ProcessRunner, EmptyInputIsEndOfFile) {
  auto result = runShell("cat; echo done");
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->stdout_bytes.view(), "done\n");
}

TEST(ProcessRunner, ReportsHowTheChildFailed) {
  struct Case {
    std::string script;
    std::string message;
  };
  for (const Case& c :
       {Case{"exit 3", "exit status 3"}, Case{"echo partial; exit 1", "exit status 1"},
        Case{"kill -KILL $$", "killed by signal 9"}}) {
    auto result = runShell(c.script);
    ASSERT_FALSE(result.ok()) << c.script;
    EXPECT_EQ(result.error().message(), c.message);
  }
}

TEST(ProcessRunner, ReportsAMissingProgramByName) {
  auto result = makeProcessRunner()->run({{"kelbo-no-such-program"}, {}, ChildStderr::kInherit});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "cannot run \"kelbo-no-such-program\": executable not found in PATH");
}

}  // namespace
}  // namespace kelbo::platform

/*
 * Tests logLine by sending standard error into a temporary file for the length of one call and
 * reading the file back. The redirection and the TZ variable both affect the whole process, so
 * each has to be undone before the next test runs.
 */
#include "platform/logger.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

namespace kelbo::platform {
namespace {

// Runs `action` with standard error sent into a temporary file and returns what was written.
template <typename Action>
std::string captureStderr(Action action) {
  std::FILE* sink = std::tmpfile();
  // Keeps a second handle on the real standard error, which is put back once the action has
  // returned.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(sink), STDERR_FILENO);
  action();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string captured;
  std::rewind(sink);
  for (int c = std::fgetc(sink); c != EOF; c = std::fgetc(sink))
    captured.push_back(static_cast<char>(c));
  std::fclose(sink);
  return captured;
}

std::string stampOf(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  return text;
}

TEST(LoggerTest, PrefixesLocalDateAndTimeAndEndsTheLine) {
  ::setenv("TZ", "UTC-5", 1);  // five hours east of UTC: a UTC stamp would show
  ::tzset();
  // The clock is read on both sides of the call because the second may change in between; either
  // stamp is accepted.
  const std::time_t before = std::time(nullptr);
  const std::string line = captureStderr([] { logLine("dispatcher: listening on :18081"); });
  const std::time_t after = std::time(nullptr);
  ::unsetenv("TZ");
  ::tzset();

  ASSERT_TRUE(std::regex_match(
      line, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} dispatcher: listening on :18081\n)")))
      << line;
  const std::string stamp = line.substr(0, 19);
  ::setenv("TZ", "UTC-5", 1);
  ::tzset();
  // stampOf uses local time, so the zone had to be set again for this comparison.
  EXPECT_TRUE(stamp == stampOf(before) || stamp == stampOf(after)) << stamp;
  ::unsetenv("TZ");
  ::tzset();
}

TEST(LoggerTest, KeepsMessageBytesAsGiven) {
  const std::string line = captureStderr([] { logLine(std::string("a%sb\n\0c", 7)); });
  // The prefix takes 20 characters: a 19-character stamp and a blank. The explicit lengths keep
  // the zero byte, and "%s" must not be treated as a format.
  EXPECT_EQ(line.substr(20), std::string("a%sb\n\0c\n", 8));
}

}  // namespace
}  // namespace kelbo::platform

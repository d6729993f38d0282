/*
 * Checks that one log event serves both output formats: a readable text and a list of typed
 * fields. The fields keep raw values while the text carries the quoted or escaped form, and the
 * JSON line contains both.
 */
#include "dispatcher/log_format.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/log_event.hpp"
#include "base/log_text.hpp"
#include "json/writer.hpp"

namespace kelbo::dispatcher {
namespace {

// The user name with a quote and the repository with a line break show the difference: the text
// equals what logText builds, the fields hold the untouched input.
TEST(LogEvent, TextIsTheLineLogTextBuildsAndFieldsKeepTheValues) {
  const std::string repo = "o/r\n2026/01/01 forged";
  const std::int64_t issue = 7;
  const LogEvent event = logEvent(LogLevel::kWarn, "dispatcher: refused /claude from ",
                                  quotedField("user", std::string("e\"ve")), " on ",
                                  field("repo", repo), "#", field("issue", issue));
  EXPECT_EQ(event.text,
            logText("dispatcher: refused /claude from ", quote("e\"ve"), " on ", repo, "#", issue));
  ASSERT_EQ(event.fields.size(), 3u);
  EXPECT_EQ(event.fields[0].name, "user");
  EXPECT_EQ(std::get<std::string>(event.fields[0].value), "e\"ve");
  EXPECT_EQ(std::get<std::string>(event.fields[1].value), repo);
  EXPECT_EQ(std::get<std::int64_t>(event.fields[2].value), 7);
}

TEST(JsonLogLine, WritesTimeLevelMessageThenTheFieldsOnOneLine) {
  const LogEvent event =
      logEvent(LogLevel::kWarn, "dispatcher: slot ", field("slot", std::string("s<1>")),
               " unreachable: ", field("error", std::string("boom\nagain")))
          .with("issue", std::int64_t{3});
  const TimePoint when = std::chrono::system_clock::from_time_t(1'700'000'000);
  // The line break in "boom\nagain" is already escaped in the text, so msg shows a doubled
  // backslash, while the error field has a plain JSON \n. The issue added by with() appears as a
  // field but not in msg.
  EXPECT_EQ(jsonLogLine(event, when),
            "{\"time\":\"" + json::formatTime(when) +
                "\",\"level\":\"warn\",\"msg\":\"dispatcher: slot s\\u003c1\\u003e unreachable: "
                "boom\\\\nagain\",\"slot\":\"s\\u003c1\\u003e\",\"error\":\"boom\\nagain\","
                "\"issue\":3}\n");
}

TEST(ParseLogFormat, AcceptsTextAndJsonOnly) {
  EXPECT_EQ(parseLogFormat("text").value(), LogFormat::kText);
  EXPECT_EQ(parseLogFormat("json").value(), LogFormat::kJson);
  EXPECT_EQ(parseLogFormat("JSON").error().message(),
            "invalid --log-format \"JSON\": expected text or json");
}

}  // namespace
}  // namespace kelbo::dispatcher

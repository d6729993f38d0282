/*
 * Checks the JSON writer's output byte for byte: string escaping, comma placement and timestamps.
 * The writer builds text in the order of the calls made on it, and take() hands that text over.
 * Timestamps depend on the process-wide time zone, so those tests share a fixture that sets TZ and
 * clears it again after each test.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <ratio>

namespace kelbo::json {
namespace {

std::string escaped(std::string_view text) {
  std::string out;
  appendEscaped(out, text);
  return out;
}

TEST(WriterTest, EscapesStringsByTheHouseRules) {
  // The row of control characters passes an explicit length, because the NUL at its start would
  // otherwise end the literal at once.
  const struct {
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {"plain text", "plain text"},
      {"a<b>c&d", "a\\u003cb\\u003ec\\u0026d"},
      {"quote \" backslash \\ slash /", "quote \\\" backslash \\\\ slash /"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string_view("\x00\x01\x1f\x7f", 4), "\\u0000\\u0001\\u001f\x7f"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", "line\\u2028para\\u2029"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      // Each byte that is not part of well-formed UTF-8 becomes its own replacement.
      {"a\xFFz", "a\\ufffdz"},
      {"\xE2\x82", "\\ufffd\\ufffd"},
      {"\xC0\x80", "\\ufffd\\ufffd"},                        // overlong NUL
      {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},             // encoded surrogate
      {"\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // beyond U+10FFFF
      {"\xE2\x82\xAC\x80", "\xE2\x82\xAC\\ufffd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escaped(c.input), c.expected) << c.input;
  }
}

TEST(WriterTest, PlacesCommasAndKeepsCallOrder) {
  Writer writer;
  writer.beginObject()
      .key("z")
      .integer(-9223372036854775807 - 1)
      .key("a")
      .beginArray()
      .boolean(true)
      .null()
      .string("x")
      .beginObject()
      .endObject()
      .endArray()
      .key("<k>")
      .raw(R"({"r":1})")
      .endObject();
  EXPECT_EQ(writer.take(),
            R"({"z":-9223372036854775808,"a":[true,null,"x",{}],"\u003ck\u003e":{"r":1}})");
  // take() leaves the writer empty, so this array starts without a comma or any of the earlier
  // text.
  writer.beginArray().endArray();
  EXPECT_EQ(writer.take(), "[]");
}

class TimeZoneTest : public ::testing::Test {
 protected:
  // tzset() makes the C library read TZ again; without it the zone of the last row could linger
  // into the next test.
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  static void useZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
};

// The sum is made in nanoseconds and then cut to the clock's own tick, so a coarser clock loses
// the last digits.
TimePoint at(std::int64_t seconds, std::int64_t nanoseconds) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
}

TEST_F(TimeZoneTest, FormatsRfc3339InLocalTime) {
  constexpr std::int64_t k2026 = 1767323045;  // 2026-01-02T03:04:05Z
  // POSIX zone strings count westwards, so IST-5:30 is five and a half hours ahead of UTC and
  // turns 03:04:05 into 08:34:05. The row at(-1, 500000000) lies half a second before 1970 and
  // must come out as second 59 plus .5, not as a negative fraction.
  const struct {
    const char* zone;
    TimePoint when;
    std::string_view expected;
  } cases[] = {
      {"UTC0", at(k2026, 0), "2026-01-02T03:04:05Z"},
      {"UTC0", at(k2026, 120000000), "2026-01-02T03:04:05.12Z"},
      {"UTC0", at(k2026, 1000), "2026-01-02T03:04:05.000001Z"},
      {"UTC0", at(k2026, 999999000), "2026-01-02T03:04:05.999999Z"},
      {"UTC0", at(-1, 500000000), "1969-12-31T23:59:59.5Z"},
      {"IST-5:30", at(k2026, 0), "2026-01-02T08:34:05+05:30"},
      {"EST5", at(k2026, 250000000), "2026-01-01T22:04:05.25-05:00"},
  };
  for (const auto& c : cases) {
    useZone(c.zone);
    EXPECT_EQ(formatTime(c.when), c.expected) << c.zone;
  }
  // A clock with coarser ticks cannot hold a single nanosecond, so these checks run only where it
  // can.
  if constexpr (std::ratio_less_equal_v<TimePoint::period, std::nano>) {
    useZone("UTC0");
    EXPECT_EQ(formatTime(at(k2026, 1)), "2026-01-02T03:04:05.000000001Z");
    EXPECT_EQ(formatTime(at(k2026, 999999999)), "2026-01-02T03:04:05.999999999Z");
  }
}

TEST_F(TimeZoneTest, ZeroTimeIsAlwaysUtc) {
  useZone("IST-5:30");
  EXPECT_EQ(formatTime(std::nullopt), "0001-01-01T00:00:00Z");
  Writer writer;
  writer.time(std::nullopt);
  EXPECT_EQ(writer.take(), "\"0001-01-01T00:00:00Z\"");
}

}  // namespace
}  // namespace kelbo::json

/*
 * Checks the readers that turn flag text into integers, booleans and durations, and the exact
 * messages for text they refuse. Integers use two parameterized suites, one comparing values and
 * one comparing reasons, and PrintTo names each case by its input. Booleans and durations are
 * looped over in plain tests; durations are also written back to text.
 */
#include "cli/value_readers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "support/case_name.hpp"

namespace kelbo::cli {
namespace {

struct IntegerCase {
  std::string text;
  std::int64_t expected;
};

// Names the case in test listings by what it feeds in.
void PrintTo(const IntegerCase& c, std::ostream* out) {
  testing_support::printCaseName(c.text, out);
}

class ReadIntegerAccepts : public testing::TestWithParam<IntegerCase> {};

TEST_P(ReadIntegerAccepts, Value) {
  const Result<std::int64_t> value = readInteger(GetParam().text);
  // The streamed part is evaluated only when the assertion fails, so error() is not asked for on a
  // good result.
  ASSERT_TRUE(value.ok()) << value.error().message();
  EXPECT_EQ(*value, GetParam().expected);
}

// The prefix picks the base, and a bare leading 0 means octal: 017 is 8 + 7 = 15. Underscores may
// separate digits or follow the prefix. The lowest value has a magnitude one above the highest, so
// the sign must be known before the range is checked.
INSTANTIATE_TEST_SUITE_P(
    Forms, ReadIntegerAccepts,
    testing::Values(IntegerCase{"0", 0}, IntegerCase{"18081", 18081}, IntegerCase{"-5", -5},
                    IntegerCase{"+7", 7}, IntegerCase{"0x1F", 31}, IntegerCase{"0X1f", 31},
                    IntegerCase{"0o17", 15}, IntegerCase{"017", 15}, IntegerCase{"0b101", 5},
                    IntegerCase{"-0x10", -16}, IntegerCase{"1_000", 1000},
                    IntegerCase{"0x_ff", 255}, IntegerCase{"0_7", 7},
                    IntegerCase{"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                    IntegerCase{"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                    IntegerCase{"-0x8000000000000000", std::numeric_limits<std::int64_t>::min()}));

struct RejectCase {
  std::string text;
  std::string reason;
};

void PrintTo(const RejectCase& c, std::ostream* out) {
  testing_support::printCaseName(c.text, out);
}

class ReadIntegerRejects : public testing::TestWithParam<RejectCase> {};

TEST_P(ReadIntegerRejects, WithReason) {
  const Result<std::int64_t> value = readInteger(GetParam().text);
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().message(), GetParam().reason);
}

// "08" fails because 8 is no octal digit, and "0x" because no digit follows. Underscores at either
// end or doubled are refused. The two 19-digit numbers lie one step outside the range on each
// side. In the last case the input is a single byte, while the raw string expects it spelled out
// as a backslash, x, f, f.
INSTANTIATE_TEST_SUITE_P(
    Forms, ReadIntegerRejects,
    testing::Values(
        RejectCase{"", R"(parsing "": invalid syntax)"},
        RejectCase{"abc", R"(parsing "abc": invalid syntax)"},
        RejectCase{"-", R"(parsing "-": invalid syntax)"},
        RejectCase{"12a", R"(parsing "12a": invalid syntax)"},
        RejectCase{"08", R"(parsing "08": invalid syntax)"},
        RejectCase{"0x", R"(parsing "0x": invalid syntax)"},
        RejectCase{"0b2", R"(parsing "0b2": invalid syntax)"},
        RejectCase{" 1", R"(parsing " 1": invalid syntax)"},
        RejectCase{"1.5", R"(parsing "1.5": invalid syntax)"},
        RejectCase{"_1", R"(parsing "_1": invalid syntax)"},
        RejectCase{"1_", R"(parsing "1_": invalid syntax)"},
        RejectCase{"1__0", R"(parsing "1__0": invalid syntax)"},
        RejectCase{"--1", R"(parsing "--1": invalid syntax)"},
        RejectCase{"9223372036854775808", R"(parsing "9223372036854775808": value out of range)"},
        RejectCase{"-9223372036854775809", R"(parsing "-9223372036854775809": value out of range)"},
        RejectCase{"99999999999999999999", R"(parsing "99999999999999999999": value out of range)"},
        RejectCase{"0xffffffffffffffffff", R"(parsing "0xffffffffffffffffff": value out of range)"},
        RejectCase{"\xff", R"(parsing "\xff": invalid syntax)"}));

TEST(ReadBooleanTest, AcceptsTheUsualSpellingsOnly) {
  for (const char* text : {"1", "t", "T", "TRUE", "true", "True"})
    EXPECT_TRUE(*readBoolean(text)) << text;
  for (const char* text : {"0", "f", "F", "FALSE", "false", "False"})
    EXPECT_FALSE(*readBoolean(text)) << text;
  // Case is not simply ignored: "tRUE" is refused although "TRUE", "true" and "True" are accepted.
  for (const char* text : {"", "yes", "tRUE", "2"}) EXPECT_FALSE(readBoolean(text).ok()) << text;
  EXPECT_EQ(readBoolean("yes").error().message(), R"(parsing "yes": invalid syntax)");
}

TEST(ReadDurationTest, ReadsUnitSequencesAndWritesThemBack) {
  using std::chrono::milliseconds;
  // Parts add up: 1h30m is 3,600,000 + 1,800,000 ms. Zero is the one number taken without a unit.
  const std::pair<const char*, std::int64_t> accepted[] = {
      {"0", 0},        {"250ms", 250},       {"5s", 5000},          {"1.5s", 1500},
      {"2m", 120'000}, {"1h30m", 5'400'000}, {"1h0m0s", 3'600'000}, {".5s", 500}};
  for (const auto& [text, ms] : accepted) {
    const auto read = readDuration(text);
    ASSERT_TRUE(read.ok()) << text;
    EXPECT_EQ(read->count(), ms) << text;
  }
  // 99999999999h is about 3.6e17 ms, which a 64-bit count would still hold, so the accepted range
  // ends below that.
  for (const char* text : {"", "5", "s", "5x", "1..5s", "-1s", "1e3s", "99999999999h"}) {
    EXPECT_FALSE(readDuration(text).ok()) << text;
  }
  EXPECT_EQ(readDuration("5").error().message(), R"(invalid duration "5")");
  // These are already in the written form, so they come back unchanged. Once minutes appear the
  // seconds are written too, which is why "2m0s" stands here and not "2m". Below one second the
  // text uses ms, otherwise a fraction of seconds.
  for (const char* text : {"0s", "250ms", "5s", "1.5s", "2m0s", "1h0m0s", "1h30m0.25s"}) {
    EXPECT_EQ(durationText(*readDuration(text)), text);
  }
}

}  // namespace
}  // namespace kelbo::cli

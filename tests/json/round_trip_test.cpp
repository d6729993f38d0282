/*
 * Pins down the exact text that number literals and whole JSON documents take when they are read
 * and written again. Each table pairs an input with its expected output and a loop compares the
 * two. Failure is part of the contract: a lone literal out of range gives an empty optional, a
 * document gives a Result whose error says what went wrong.
 */
#include "json/round_trip.hpp"

#include <gtest/gtest.h>

#include "json/number_format.hpp"

namespace kelbo::json {
namespace {

TEST(NumberFormatTest, WritesNumbersAsEcmaScriptDoes) {
  // The rows sit where the format switches: 1e20 is spelled out but 1e21 gets an exponent, and
  // 1e-6 is a plain fraction but 1e-7 is not. 18446744073709551615, the largest unsigned 64-bit
  // value, keeps its digits; one more goes through a double and comes out rounded as
  // 18446744073709552000.
  const struct {
    std::string_view literal;
    std::string_view expected;
  } cases[] = {
      {"0.1", "0.1"},
      {"1.0", "1"},
      {"-0.0", "0"},
      {"1e2", "100"},
      {"123456.789", "123456.789"},
      {"1e21", "1e+21"},
      {"1e20", "100000000000000000000"},
      {"1.2345678901234568e20", "123456789012345680000"},
      {"1e-6", "0.000001"},
      {"1e-7", "1e-7"},
      {"1.5e-7", "1.5e-7"},
      {"-1.5E-7", "-1.5e-7"},
      {"123e-20", "1.23e-18"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"5e-324", "5e-324"},
      {"1e-400", "0"},
      {"-0.3e-999999999999", "0"},
      // Integer literals that fit in 64 bits are carried exactly.
      {"-0", "0"},
      {"9007199254740993", "9007199254740993"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "18446744073709552000"},
      {"-9223372036854775809", "-9223372036854776000"},
      {"100000000000000000000000", "1e+23"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatNumberLiteral(c.literal).value_or("<none>"), c.expected) << c.literal;
  }
  // Too large gives no value at all, whereas too small, like 1e-400 above, becomes 0.
  EXPECT_FALSE(formatNumberLiteral("1e400").has_value());
  EXPECT_FALSE(formatNumberLiteral("-1e309").has_value());
}

TEST(RoundTripTest, SortsKeysAtEveryLevelAndKeepsTheLastDuplicate) {
  // Keys are ordered by their bytes, not by alphabet: the empty key first, then B (0x42), a (0x61)
  // and the two-byte letter that starts with 0xC3.
  const struct {
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {R"({"b":1,"a":{"d":[3,{"z":1,"y":2}],"c":null}})",
       R"({"a":{"c":null,"d":[3,{"y":2,"z":1}]},"b":1})"},
      {R"({"a":1,"b":true,"a":[false]})", R"({"a":[false],"b":true})"},
      {"{\"\xC3\xA9\":1,\"a\":2,\"B\":3,\"\":4}", "{\"\":4,\"B\":3,\"a\":2,\"\xC3\xA9\":1}"},
      // Decoding turns lone surrogates and stray bytes into U+FFFD, written as it is.
      {R"(["<\u0041>", "\udc00", "\u2028"])", "[\"\\u003cA\\u003e\",\"\xEF\xBF\xBD\",\"\\u2028\"]"},
      {"\"\xFF\"", "\"\xEF\xBF\xBD\""},
      {" [ 1.50 , 2e0 ] ", "[1.5,2]"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    Result<std::string> written = roundTrip(c.input);
    ASSERT_TRUE(written.ok()) << c.input << ": " << written.error().message();
    EXPECT_EQ(*written, c.expected);
  }
}

TEST(RoundTripTest, FailsOnNumbersBeyondTheDoubleRange) {
  Result<std::string> written = roundTrip(R"({"a":[2e308]})");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message(), "cannot unmarshal number 2e308 into value of type float64");
  EXPECT_EQ(roundTrip(R"({"a":[1e400]})").error().message(),
            "number 1e400 is beyond the double range");
  EXPECT_FALSE(roundTrip("[1,").ok());
}

TEST(RoundTripTest, HandlesDeepNestingWithoutRecursing) {
  // With no spaces or keys, the text is already in its written form and serves as its own expected
  // output.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  Result<std::string> written = roundTrip(deep);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, deep);
}

}  // namespace
}  // namespace kelbo::json

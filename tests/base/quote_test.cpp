/*
 * Checks the functions that make outside text visible and unambiguous in messages and log lines.
 * Full quoting wraps the text and escapes quotes, backslashes, invalid bytes and unprintable
 * characters, while control escaping adds no quotes and touches only what could upset a line. Log
 * text is joined from pieces, with the second kind of escaping applied to the values put into it.
 */
#include "base/quote.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_text.hpp"
#include "support/case_name.hpp"

namespace kelbo {
namespace {

// The escapeControls test shares this type; its expected texts have no surrounding quotes.
struct QuoteCase {
  std::string input;
  std::string expected;
};

// Names the case in test listings by what it feeds in.
void PrintTo(const QuoteCase& c, std::ostream* out) {
  testing_support::printCaseName(c.input, out);
}

class QuoteTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, MatchesTheEscapedForm) {
  EXPECT_EQ(quote(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, QuoteTest,
    testing::Values(QuoteCase{"", R"("")"}, QuoteCase{"agnt", R"("agnt")"},
                    QuoteCase{"say \"hi\"\\", R"("say \"hi\"\\")"},
                    QuoteCase{"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
                    QuoteCase{std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
                    QuoteCase{"\xc3\xa9t\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x98\x80",
                              "\"\xc3\xa9t\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x98\x80\""},
                    QuoteCase{"a\xffz\xc3", R"("a\xffz\xc3")"},
                    QuoteCase{"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // a surrogate is no character
                    QuoteCase{"\xc0\xaf", R"("\xc0\xaf")"},          // overlong slash
                    QuoteCase{"\xc2\xa0\xc2\x85", R"("\u00a0\u0085")"},
                    QuoteCase{"\xe2\x80\xa8\xef\xbb\xbf", R"("\u2028\ufeff")"},
                    QuoteCase{"\xf3\xa0\x80\x81", R"("\U000e0001")"},
                    QuoteCase{"'single'", R"("'single'")"}));

TEST(QuoteCharacterTest, UsesSingleQuotes) {
  EXPECT_EQ(quoteCharacter(U'x'), "'x'");
  EXPECT_EQ(quoteCharacter(U'\''), R"('\'')");
  EXPECT_EQ(quoteCharacter(U'"'), "'\"'");
  EXPECT_EQ(quoteCharacter(0), R"('\x00')");
  EXPECT_EQ(quoteCharacter(0xE9), "'\xc3\xa9'");
  EXPECT_EQ(quoteCharacter(0x80), R"('\u0080')");
}

// A backquote, a newline or an invalid byte in a word forces double quotes for that word alone; a
// space or a tab does not.
TEST(QuoteWordListTest, BackquotesWhatItCanAndQuotesTheRest) {
  EXPECT_EQ(quoteWordList({}), "[]");
  EXPECT_EQ(quoteWordList({"bogus"}), "[`bogus`]");
  EXPECT_EQ(quoteWordList({"a b", "c\td"}), "[`a b` `c\td`]");
  EXPECT_EQ(quoteWordList({"tick`", "new\nline", "\xff"}), R"(["tick`" "new\nline" "\xff"])");
}

// Unlike quote, this keeps the no-break space, but it does escape line separators and the marks
// that change text direction.
TEST(EscapeControlsTest, EscapesWhatCouldBreakALineAndKeepsTheRest) {
  const std::vector<QuoteCase> cases = {
      {"main", "main"},
      {"feat/a b \\n \"x\"", "feat/a b \\n \"x\""},  // backslashes and quotes are text
      {"\xc3\xa9t\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x98\x80 \xc2\xa0",
       "\xc3\xa9t\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x98\x80 \xc2\xa0"},
      {"a\nb\r\tc\v\f\a\b", R"(a\nb\r\tc\v\f\a\b)"},
      {std::string("\x00\x1b[2J\x7f", 6), R"(\x00\x1b[2J\x7f)"},
      {"\xc2\x85\xc2\x9b", R"(\u0085\u009b)"},
      {"\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xae\xe2\x81\xa6", R"(\u2028\u2029\u202e\u2066)"},
      {"a\xffz\xc3", R"(a\xffz\xc3)"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.input), c.expected) << c.input;
}

// The newline inside the branch value must not start a second log line, while the newline given as
// a literal at the end stays real.
TEST(LogTextTest, KeepsItsOwnTextAndEscapesOutsideValues) {
  const std::string branch = "x\n2026/01/01 00:00:00 dispatcher: forged";
  const std::string_view status = "ok\r";
  EXPECT_EQ(logText("branch=", branch, " status=", status, " issue=", std::int64_t{-7}, "\n"),
            "branch=x\\n2026/01/01 00:00:00 dispatcher: forged status=ok\\r issue=-7\n");
  // Quoted text has no control characters left and its backslashes are not escaped again, so it
  // comes through unchanged.
  EXPECT_EQ(logText("repo ", quote("o/\x1b")), "repo \"o/\\x1b\"");
}

}  // namespace
}  // namespace kelbo

#include "base/quote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelbo {
namespace {

struct QuoteCase {
  std::string input;
  std::string expected;
};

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

TEST(QuoteWordListTest, BackquotesWhatItCanAndQuotesTheRest) {
  EXPECT_EQ(quoteWordList({}), "[]");
  EXPECT_EQ(quoteWordList({"bogus"}), "[`bogus`]");
  EXPECT_EQ(quoteWordList({"a b", "c\td"}), "[`a b` `c\td`]");
  EXPECT_EQ(quoteWordList({"tick`", "new\nline", "\xff"}), R"(["tick`" "new\nline" "\xff"])");
}

}  // namespace
}  // namespace kelbo

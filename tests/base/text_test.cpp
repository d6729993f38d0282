#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kelbo {
namespace {

TEST(Concat, JoinsTextCharactersAndIntegers) {
  const std::string name = "slot";
  EXPECT_EQ(concat("listening on :", std::uint16_t{8080}), "listening on :8080");
  EXPECT_EQ(concat(name, '-', std::int64_t{-3}, std::string_view(" of "), std::size_t{12}),
            "slot--3 of 12");
  EXPECT_EQ(concat(), "");
}

struct TrimCase {
  std::string text;
  std::string both;
  std::string trailing;
};

TEST(TrimSpace, RemovesUnicodeWhiteSpaceButNeverInvalidBytes) {
  const std::vector<TrimCase> cases = {
      {" \t\r\n\v\f x y \n", "x y", " \t\r\n\v\f x y"},
      // NEL, no-break space, ogham mark, en quad, hair space, line separator, ideographic space
      {"\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80x\xE2\x80\x8A\xE2\x80\xA8\xE3\x80\x80", "x",
       "\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80x"},
      // zero width space and Mongolian vowel separator are not white space
      {"\xE2\x80\x8Bx\xE1\xA0\x8E", "\xE2\x80\x8Bx\xE1\xA0\x8E", "\xE2\x80\x8Bx\xE1\xA0\x8E"},
      // a truncated or overlong sequence stays, and so does the space it shields
      {" \xC3 x \xA0", "\xC3 x \xA0", " \xC3 x \xA0"},
      {"\xC0\xA0x\xE0\x80\xA0", "\xC0\xA0x\xE0\x80\xA0", "\xC0\xA0x\xE0\x80\xA0"},
      {" \t ", "", ""},
      {"", "", ""},
  };
  for (const TrimCase& c : cases) {
    EXPECT_EQ(trimSpace(c.text), c.both) << c.text;
    EXPECT_EQ(trimTrailingSpace(c.text), c.trailing) << c.text;
  }
}

TEST(EqualsFoldingCase, FoldsAsciiLettersKelvinSignAndLongS) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"Stop", "sTOP", true},
      {"\xE2\x84\xAAind", "kind", true},  // KELVIN SIGN
      {"KIND", "\xE2\x84\xAAind", true},
      {"\xC5\xBFtop", "STOP", true},  // LONG S
      {"\xC5\xBF", "\xE2\x84\xAA", false},
      {"caf\xC3\xA9", "caf\xC3\xA9", true},
      {"CAF\xC3\x89", "caf\xC3\xA9", false},  // only what folds onto ASCII is folded
      {"\xFF", "\xFF", true},
      {"\xFF", "\xFE", false},
      {"\xE2\x84", "k", false},  // a truncated KELVIN SIGN is two invalid bytes
      {"stop", "sto", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalsFoldingCase(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(equalsFoldingCase(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(EqualsIgnoringAsciiCase, LeavesNonAsciiAlone) {
  EXPECT_TRUE(equalsIgnoringAsciiCase("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("\xE2\x84\xAA", "k"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("Date", "Dates"));
  EXPECT_EQ(toLowerAscii("GeT \xC3\x89"), "get \xC3\x89");
}

}  // namespace
}  // namespace kelbo

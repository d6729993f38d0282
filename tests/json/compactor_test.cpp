#include "json/compactor.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"

namespace kelbo::json {
namespace {

TEST(CompactorTest, RemovesBlanksAndEscapesUnsafeCharacters) {
  const struct {
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {" { \"b\" : [ 1 , 2.50 , -0 , 1E+2 ] ,\n\t\"a\" : { } , \"b\" : null } \r\n",
       R"({"b":[1,2.50,-0,1E+2],"a":{},"b":null})"},
      {R"("x<y>z&w")", R"("x\u003cy\u003ez\u0026w")"},
      {"\"\xE2\x80\xA8 \xE2\x80\xA9\"", R"("\u2028 \u2029")"},
      {R"(["\u00e9\n\/", "\udc00", "a b"])", R"(["\u00e9\n\/","\udc00","a b"])"},
      {"{\"<k>\":\"caf\xC3\xA9\xFF\"}", "{\"\\u003ck\\u003e\":\"caf\xC3\xA9\xFF\"}"},
      {"1e308", "1e308"},
      {R"(["\"<", "\\", "\\\"&"])", R"(["\"\u003c","\\","\\\"\u0026"])"},
      {"[ [ ] , [ [ ] ] ]", "[[],[[]]]"},
  };
  for (const auto& c : cases) {
    Result<std::string> compacted = compact(c.input);
    ASSERT_TRUE(compacted.ok()) << c.input << ": " << compacted.error().message();
    EXPECT_EQ(*compacted, c.expected);
    EXPECT_EQ(*compact(*compacted), *compacted) << "compacting twice changes nothing";
  }
}

// Whatever needs attention in a long string is found at any
// offset, and the string's end too.
TEST(CompactorTest, FindsUnsafeCharactersWhereverTheyFall) {
  const struct {
    std::string_view literal;
    std::string_view compacted;
  } fragments[] = {
      {"<", R"(\u003c)"},
      {">", R"(\u003e)"},
      {"&", R"(\u0026)"},
      {R"(\")", R"(\")"},
      {R"(\\)", R"(\\)"},
      {"\xE2\x80\xA8", R"(\u2028)"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"", ""},
  };
  // The two pads add up to 20 characters, so the fragment moves one byte per round: before = 3
  // gives "aaa", the fragment, then 17 times 'b'.
  for (std::size_t before = 0; before <= 20; ++before) {
    const std::string pad_before(before, 'a');
    const std::string pad_after(20 - before, 'b');
    for (const auto& fragment : fragments) {
      const std::string body = concat(pad_before, fragment.literal, pad_after);
      // The same string appears twice, so the scan must also leave the first string correctly and
      // start afresh in the second.
      const std::string literal = concat("[\"", body, "\", \"", body, "\"]");
      const std::string once = concat("\"", pad_before, fragment.compacted, pad_after, "\"");
      EXPECT_EQ(*compact(literal), concat("[", once, ",", once, "]")) << literal;
    }
  }
}

TEST(CompactorTest, RejectsAnythingButOneValue) {
  // "1e400" follows the number grammar and is refused all the same.
  for (std::string_view input :
       {"", "  ", "[1 2]", R"({"a":1} {})", "{'a':1}", "[1,]", "plain text", "\"a\nb\"", "1e400"}) {
    EXPECT_FALSE(compact(input).ok()) << input;
  }
  EXPECT_EQ(compact("[1 2]").error().message(), "invalid character '2' after array element");
}

}  // namespace
}  // namespace kelbo::json

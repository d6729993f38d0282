#include "json/compactor.hpp"

#include <gtest/gtest.h>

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

TEST(CompactorTest, RejectsAnythingButOneValue) {
  for (std::string_view input :
       {"", "  ", "[1 2]", R"({"a":1} {})", "{'a':1}", "[1,]", "plain text", "\"a\nb\"", "1e400"}) {
    EXPECT_FALSE(compact(input).ok()) << input;
  }
  EXPECT_EQ(compact("[1 2]").error().message(), "invalid character '2' after array element");
}

}  // namespace
}  // namespace kelbo::json

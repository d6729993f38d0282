/*
 * Feeds JSON texts to parse and checks either the error wording or the tree of nodes that results.
 * The error tests go through one helper that turns a result into a string, with "ok" for success.
 * The others walk the Document from its root by first_child and next_sibling, reading the key and
 * the decoded text of the nodes. Between them they fix the two parse modes, the depth limit,
 * string decoding at any offset and the order of object members.
 */
#include <gtest/gtest.h>

#include "json/document.hpp"

namespace kelbo::json {
namespace {

// Folds both outcomes into one string, so a table row can compare against "ok" or a message, and a
// mismatch prints what the parser said instead of a bare false.
std::string errorOf(std::string_view text, ParseMode mode = ParseMode::kWholeBody) {
  Result<Document> parsed = parse(text, mode);
  return parsed ? "ok" : parsed.error().message();
}

TEST(ParseTest, ReportsSyntaxErrors) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {" \t\r\n", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {R"({"a":)", "unexpected end of JSON input"},
      {R"("abc)", "unexpected end of JSON input"},
      {"1.", "unexpected end of JSON input"},
      {"tr", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {R"({"a":1}x)", "invalid character 'x' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"nil", "invalid character 'i' in literal null (expecting 'u')"},
      {R"("a\x")", "invalid character 'x' in string escape code"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"NaN", "invalid character 'N' looking for beginning of value"},
      {"-", "unexpected end of JSON input"},
      {R"({"a":-})", "invalid character '}' in numeric literal"},
      {R"("\ud83d\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {R"("\ud800)", "unexpected end of JSON input"},
      // The reader holds neither lone high surrogates nor numbers beyond the double range.
      {R"("\ud800")", "invalid lone surrogate \\ud800 in string literal"},
      {R"("\ud800\u0041")", "invalid lone surrogate \\ud800 in string literal"},
      {"[1e400]", "number 1e400 is beyond the double range"},
      {"-1e309", "number -1e309 is beyond the double range"},
      // A NUL byte is a character like any other, never the end of the text.
      {std::string_view("{}\0", 3), "invalid character '\\x00' after top-level value"},
      {std::string_view("[\"a\0\"]", 6), "invalid character '\\x00' in string literal"},
      {std::string_view("[1,\0]", 5), "invalid character '\\x00' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf(c.text), c.error) << c.text;
  }
}

TEST(ParseTest, AcceptsEveryValueForm) {
  // Duplicate keys, a lone low surrogate and a byte that is not UTF-8 are all accepted here, so
  // callers can't take a successful parse as proof that none of them occurred.
  for (std::string_view text :
       {"null", " true ", "false", "0", "-0.5e-3", "1E+2", "2e308", R"("")", "[]", "{}",
        R"({"a":[1,{"b":null}],"a":"dup"})", R"("\udc00")", "\"\xFF\""}) {
    EXPECT_EQ(errorOf(text), "ok") << text;
  }
}

TEST(ParseTest, FirstValueModeStopsAfterTheValue) {
  EXPECT_EQ(errorOf(R"({"slot":"a"} trailing garbage)", ParseMode::kFirstValue), "ok");
  // The number ends at the first character that can't continue it, so 12 is the value and 'x' is
  // never judged.
  EXPECT_EQ(errorOf("12x", ParseMode::kFirstValue), "ok");
  // In this mode "EOF" means that no value had begun, blanks included, while "unexpected EOF"
  // means the text stopped inside one. A caller can thus tell an empty body from a cut one.
  EXPECT_EQ(errorOf("", ParseMode::kFirstValue), "EOF");
  EXPECT_EQ(errorOf("  \n", ParseMode::kFirstValue), "EOF");
  EXPECT_EQ(errorOf(R"({"slot":)", ParseMode::kFirstValue), "unexpected EOF");
  EXPECT_EQ(errorOf("[1 2]", ParseMode::kFirstValue), "invalid character '2' after array element");
}

TEST(ParseTest, LimitsNestingDepthWithoutRecursing) {
  // 10000 open levels is the deepest nesting accepted. The next test line adds one more bracket
  // and a matching closer, so the text is balanced and depth is the sole reason left to refuse it.
  const std::string deepest(10000, '[');
  EXPECT_EQ(errorOf(deepest + std::string(10000, ']')), "ok");
  EXPECT_EQ(errorOf(deepest + "[" + std::string(10001, ']')),
            "invalid character '[' exceeded max depth");
  std::string objects;
  // The bound is inclusive, which makes 10001 objects, one past the limit. The 10001 closing
  // braces below match them.
  for (int level = 0; level <= 10000; ++level) {
    objects += R"({"a":)";
  }
  EXPECT_EQ(errorOf(objects + "1" + std::string(10001, '}')),
            "invalid character '{' exceeded max depth");
}

TEST(ParseTest, DecodesStrings) {
  const struct {
    std::string_view literal;
    std::string_view decoded;
  } cases[] = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ude00")", "\xEF\xBF\xBD"},
      {R"("\ude00\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"\"\xED\xA0\x80"
       "A\"",
       "\xEF\xBF\xBD"
       "A"},
      {"\"a\xFF\xE2\x82z\"", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {R"("\u0000")", std::string_view("\0", 1)},
  };
  for (const auto& c : cases) {
    Result<Document> parsed = parse(c.literal);
    ASSERT_TRUE(parsed.ok()) << c.literal;
    EXPECT_EQ(parsed->node(parsed->root()).text, c.decoded) << c.literal;
  }
}

// Wherever it falls in a string, an escape is decoded and a control byte refused.
TEST(ParseTest, DecodesStringsWhereverTheirEscapesFall) {
  const struct {
    std::string_view literal;
    std::string_view decoded;
  } fragments[] = {
      {R"(\")", "\""},          {R"(\\)", "\\"},          {R"(\u00e9)", "\xC3\xA9"},
      {"\xC3\xA9", "\xC3\xA9"}, {"\xFF", "\xEF\xBF\xBD"}, {"<&>", "<&>"},
  };
  // The pads total 40 characters, so the fragment visits each offset from 0 to 40 while the plain
  // text around it keeps its length.
  for (std::size_t before = 0; before <= 40; ++before) {
    const std::string pad_before(before, 'a');
    const std::string pad_after(40 - before, 'b');
    for (const auto& fragment : fragments) {
      const std::string literal =
          "[\"" + pad_before + std::string(fragment.literal) + pad_after + "\"]";
      Result<Document> parsed = parse(literal);
      ASSERT_TRUE(parsed.ok()) << literal;
      const Document& document = *parsed;
      // The root is the array wrapped around the literal, so the string itself is the root's first
      // child.
      EXPECT_EQ(document.node(document.node(document.root()).first_child).text,
                pad_before + std::string(fragment.decoded) + pad_after)
          << literal;
    }
    // The stops run from the lowest control byte to 0x1f, the last one before the space. Adding a
    // char to a std::string keeps a NUL, so that byte really reaches the parser.
    for (const char stop : {'\0', '\x01', '\x1a', '\x1f'}) {
      const std::string literal = "[\"" + pad_before + stop + pad_after + "\"]";
      EXPECT_FALSE(parse(literal).ok()) << before << " " << static_cast<int>(stop);
    }
    EXPECT_FALSE(parse("[\"" + pad_before).ok()) << before;  // the text ends inside the string
  }
}

TEST(ParseTest, KeepsMembersInDocumentOrderWithDuplicates) {
  Result<Document> parsed = parse(R"({"b":1,"a":2,"b":"3"})");
  ASSERT_TRUE(parsed.ok());
  std::vector<std::string> seen;
  // Members form a linked list that ends at kNoNode, and the object being the root is node 0.
  // Nothing is merged: both "b" members stay in their places, so a reader that wants the last one
  // has to choose it itself.
  for (NodeIndex child = parsed->node(0).first_child; child != kNoNode;
       child = parsed->node(child).next_sibling) {
    // A number's text is its spelling and a string's text its decoded content, so 1 and "3" both
    // read without quotes here.
    seen.push_back(parsed->node(child).key + "=" + parsed->node(child).text);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"b=1", "a=2", "b=3"}));
}

}  // namespace
}  // namespace kelbo::json

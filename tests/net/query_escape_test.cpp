/*
 * Checks queryEscape against a table: letters, digits and "-_.~" pass through, a space becomes a
 * plus sign, and the other bytes tried become a percent sign with two uppercase hex digits.
 */
#include "net/query_escape.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/case_name.hpp"

namespace kelbo::net {
namespace {

struct EscapeCase {
  std::string input;
  std::string escaped;
};

// Names the case in test listings by what it feeds in.
void PrintTo(const EscapeCase& c, std::ostream* out) {
  testing_support::printCaseName(c.input, out);
}

class QueryEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(QueryEscapeTest, EscapesEveryByteButTheUnreservedOnes) {
  EXPECT_EQ(queryEscape(GetParam().input), GetParam().escaped);
}

// Escaping goes byte by byte: ü is C3 BC in UTF-8 and gives %C3%BC. The control-byte input needs
// its explicit length of 4, since its leading zero byte would otherwise end the string at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryEscapeTest,
    ::testing::Values(EscapeCase{"", ""}, EscapeCase{"refs/heads/main", "refs%2Fheads%2Fmain"},
                      EscapeCase{"AZaz09-_.~", "AZaz09-_.~"},
                      EscapeCase{"fix the test", "fix+the+test"},
                      EscapeCase{"a+b&c=d?e#f%g", "a%2Bb%26c%3Dd%3Fe%23f%25g"},
                      EscapeCase{"feature/ü", "feature%2F%C3%BC"},
                      EscapeCase{std::string("\x00\x1f\x7f\xff", 4), "%00%1F%7F%FF"},
                      EscapeCase{"!*'();:@$,[]", "%21%2A%27%28%29%3B%3A%40%24%2C%5B%5D"}));

}  // namespace
}  // namespace kelbo::net

/*
 * Checks the manual pages generated from a command tree, and the escaping that keeps their text
 * from being read as roff markup. The escaping is tested first, on single lines and on a quoted
 * argument. A small tool is then rendered, and its pages are searched for the expected sections,
 * in which the same escapes appear.
 */
#include "docs/man_pages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "docs/roff.hpp"
#include "support/case_name.hpp"

namespace kelbo::docs {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct RoffCase {
  std::string text;
  std::string line;
};

// Names the case in test listings by what it feeds in.
void PrintTo(const RoffCase& c, std::ostream* out) { testing_support::printCaseName(c.text, out); }

class RoffLineTest : public ::testing::TestWithParam<RoffCase> {};

TEST_P(RoffLineTest, PrintsTheTextAsWritten) {
  EXPECT_EQ(roffLine(GetParam().text), GetParam().line);
}

// A dot or quote that opens a line would start a roff request, so it gets a zero-width \& in
// front; inside a line it stays as it is. A backslash becomes \e, so that \fB in the text does not
// switch fonts. The bytes E2 80 94 decode to U+2014, and a byte that is not valid UTF-8 becomes
// U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoffLineTest,
    ::testing::Values(RoffCase{"--dry-run", "\\-\\-dry\\-run"}, RoffCase{".hidden", "\\&.hidden"},
                      RoffCase{"'quoted'", "\\&'quoted'"}, RoffCase{"a.b 'c'", "a.b 'c'"},
                      RoffCase{"C:\\path \\fB", "C:\\epath \\efB"}, RoffCase{"end   ", "end"},
                      RoffCase{"Example \xE2\x80\x94 here", "Example \\[u2014] here"},
                      RoffCase{"bad \xFF byte", "bad \\[uFFFD] byte"},
                      RoffCase{"\tsource", "        source"}, RoffCase{"bell\a", "bell"}));

TEST(RoffArgumentTest, QuotesAndEscapesInnerQuotes) {
  EXPECT_EQ(roffArgument("say \"hi-there\""), "\"say \\(dqhi\\-there\\(dq\"");
}

// A tool with one documented command, one group that help does not list, and a flag default.
std::unique_ptr<cli::Command> makeTool(std::string* name) {
  // The flag is bound to the caller's string, which must outlive the tree.
  auto root = std::make_unique<cli::Command>("tool", "A tool");
  auto run = std::make_unique<cli::Command>(
      "run <file>", "Run a file",
      "Runs the file.\n\nExamples:\n  tool run a.txt   # plain\n  tool run --fast b\n");
  run->addStringFlag("name", name, "x\"y", "who runs it");
  run->setAction([](const cli::Arguments&) { return success(); });
  root->addChild(std::move(run));
  // Has neither an action nor children, so it gets no page and no mention.
  root->addChild(std::make_unique<cli::Command>("empty", "A group with nothing in it"));
  return root;
}

TEST(ManPagesTest, OnePagePerListedCommandWithExamplesDefaultsAndLinks) {
  std::string name;
  const auto root = makeTool(&name);
  const auto pages = manPages(*root, {.version = "tool 1.0", .date = "2026-01-02"});
  ASSERT_EQ(pages.size(), 2U);
  EXPECT_EQ(pages[0].name, "tool");
  EXPECT_EQ(pages[1].name, "tool-run");

  EXPECT_THAT(pages[0].text, HasSubstr(".TH \"TOOL\" 1 \"2026-01-02\" \"tool 1.0\""));
  EXPECT_THAT(pages[0].text, HasSubstr(".SH SYNOPSIS\n\\fBtool\\fR [command]\n"));
  EXPECT_THAT(pages[0].text, HasSubstr(".SH SEE ALSO\n.BR tool\\-run (1)\n"));
  EXPECT_THAT(pages[0].text, Not(HasSubstr("empty")));

  const std::string& run = pages[1].text;
  EXPECT_THAT(run, HasSubstr(".SH NAME\ntool\\-run \\- Run a file\n"));
  EXPECT_THAT(run, HasSubstr("\\fBtool run\\fR <file> [flags]\n"));
  // OPTIONS follows at once, because the examples are taken out of the long description and get
  // their own section.
  EXPECT_THAT(run, HasSubstr(".SH DESCRIPTION\nRuns the file.\n.SH OPTIONS\n"));
  // The default x"y is first quoted as "x\"y", and then its backslash is escaped to \e.
  EXPECT_THAT(run, HasSubstr("\\fB\\-\\-name\\fR \\fIstring\\fR\n.RS 4\nwho runs it (default "
                             "\"x\\e\"y\")\n.RE\n"));
  // The two-space indent is dropped, while the spaces before the # are kept.
  EXPECT_THAT(
      run, HasSubstr(".SH EXAMPLES\n.EX\ntool run a.txt   # plain\ntool run \\-\\-fast b\n.EE\n"));
  EXPECT_THAT(run, HasSubstr(".SH SEE ALSO\n.BR tool (1)\n"));
}

}  // namespace
}  // namespace kelbo::docs

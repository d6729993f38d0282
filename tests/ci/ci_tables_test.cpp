/*
 * Checks the plain-text tables for runs, tasks and workflow files, and the two column helpers
 * first. One helper shortens text by bytes, the other pads it by code points. The table tests
 * compare whole outputs, so column widths, the single space between columns and the dashed rule
 * are all fixed here.
 */
#include "ci/ci_tables.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ci/text_columns.hpp"

namespace kelbo::ci {
namespace {

const std::string kRunsHeader =
    "INDEX  STATUS       REF            EVENT      TITLE\n" + std::string(90, '-') + "\n";

// Text over the limit keeps whole characters within limit - 1 bytes and then gets an ellipsis.
// With limit 14, fifteen letters keep thirteen. The ellipsis itself takes three bytes, so the
// result may be longer than the limit in bytes.
TEST(ShortenToBytes, CutsOnlyBeyondTheLimitAndNeverInsideACharacter) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const std::string fourteen = "abcdefghijklmn";
  const std::vector<Case> cases = {
      {fourteen, 14, fourteen},
      {fourteen + "o", 14, "abcdefghijklm\u2026"},
      {"", 14, ""},
      // "é" takes bytes 13 and 14: the whole character is left out.
      {"abcdefghijkl\u00e9xyz", 14, "abcdefghijkl\u2026"},
      // A 4-byte character starting at byte 11 would end at byte 14.
      {"abcdefghij\U0001F600xyz", 14, "abcdefghij\u2026"},
      {"abcdefghijkl\u00e9", 14, "abcdefghijkl\u00e9"},
      // Invalid bytes are single units and may be kept.
      {"abcdefghijkl\xff\xfe\xfd", 14, "abcdefghijkl\xff\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(shortenToBytes(c.text, c.limit), c.expected) << c.text;
}

// Three accented or plain letters both get three spaces to reach six, whatever their byte length.
// Text already wider than the column is returned whole, with no space after it.
TEST(AppendPadded, CountsCodePointsNotBytes) {
  struct Case {
    std::string text;
    std::string expected;
  };
  for (const Case& c : {Case{"abc", "abc   "}, Case{"\u00e9t\u00e9", "\u00e9t\u00e9   "},
                        Case{"\u6f22\u5b57", "\u6f22\u5b57    "}, Case{"toolong", "toolong"},
                        Case{"\xff", "\xff     "}}) {
    std::string out;
    appendPadded(out, c.text, 6);
    EXPECT_EQ(out, c.expected) << c.text;
  }
  std::string number;
  appendPadded(number, std::int64_t{-42}, 6);
  EXPECT_EQ(number, "-42   ");
}

TEST(FormatRuns, LaysOutColumnsAndShortensRefAndTitle) {
  std::vector<forgejo::workflowRun> runs(3);
  // The second number, 862, is what the INDEX column shows; the first does not appear in the
  // table.
  runs[0] = {1, 862, "#42", "Fix flaky test", "success", "pull_request", "", "", "", "", "", ""};
  runs[1] = {
      2,  7, "feature/very-long-name", std::string(41, 't'), "running", "push", "", "", "", "",
      "", ""};
  // No webhook event: the trigger is shown.
  runs[2] = {3, 1234567, "main", "\u00e9", "cancelled-by-user", "", "schedule", "", "", "", "", ""};
  // The columns are 6, 12, 14 and 10 wide, each followed by one space. The ref is cut to 13
  // letters and an ellipsis, and the title of 41 letters to 39 and an ellipsis. An index, status
  // or event that is too wide is printed in full and pushes the rest of its row to the right.
  EXPECT_EQ(formatRuns(runs), kRunsHeader +
                                  "862    success      #42            pull_request Fix flaky test\n"
                                  "7      running      feature/very-\u2026 push       " +
                                  std::string(39, 't') +
                                  "\u2026\n"
                                  "1234567 cancelled-by-user main           schedule   \u00e9\n");
  EXPECT_EQ(formatRuns({}), kRunsHeader);
}

// Columns are 8 and 12 wide. The nine-digit id and the long status overflow them and keep just the
// one separating space.
TEST(FormatTaskList, NeverShortens) {
  std::vector<forgejo::ciTask> tasks(2);
  tasks[0] = {1326, "build (ubuntu-latest, \u00e9)", 862, "main", "failure", "", "", ""};
  tasks[1] = {123456789, std::string(70, 'n'), 862, "main", "waiting-for-runner", "", "", ""};
  EXPECT_EQ(formatTaskList(tasks), "TASK_ID  STATUS       NAME\n" + std::string(60, '-') +
                                       "\n"
                                       "1326     failure      build (ubuntu-latest, \u00e9)\n"
                                       "123456789 waiting-for-runner " +
                                       std::string(70, 'n') + "\n");
}

TEST(FormatWorkflows, PadsNamesToFortyCodePoints) {
  std::vector<forgejo::workflowFile> files = {{"ci.yml", ".forgejo/workflows/ci.yml"},
                                              {"\u00fcber.yml", ".forgejo/workflows/\u00fcber.yml"},
                                              {std::string(41, 'w'), "p"}};
  // The name with the umlaut has 8 code points in 9 bytes and so gets 32 spaces of padding, plus
  // the separator. The 41-letter name gets the separator alone.
  EXPECT_EQ(formatWorkflows(files),
            "FILE" + std::string(36, ' ') + " PATH\n" + std::string(80, '-') + "\n" + "ci.yml" +
                std::string(34, ' ') + " .forgejo/workflows/ci.yml\n" + "\u00fcber.yml" +
                std::string(32, ' ') + " .forgejo/workflows/\u00fcber.yml\n" +
                std::string(41, 'w') + " p\n");
}

}  // namespace
}  // namespace kelbo::ci

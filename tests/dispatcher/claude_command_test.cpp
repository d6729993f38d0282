/*
 * Runs one table of comment texts through parseClaudeCommand and compares its three results:
 * whether a command was found, whether it asks to stop, and the instruction text.
 */
#include "dispatcher/claude_command.hpp"

#include <gtest/gtest.h>

namespace kelbo::dispatcher {
namespace {

struct CommandCase {
  std::string comment;
  bool found;
  bool stop;
  std::string intent;
};

// The command matches in any letter case and anywhere in the text, even inside a longer word, so
// "/claudette please" leaves "tte please". White space after it, line breaks included, is skipped
// before the first line is cut off, so "/claude\nfix it" yields "fix it" and not an empty intent.
// Stop or cancel counts only when it is that whole line, and the intent is then empty.
TEST(ParseClaudeCommand, ReadsTheFirstLineAfterTheCommand) {
  const std::vector<CommandCase> cases = {
      {"/claude fix the flaky test", true, false, "fix the flaky test"},
      {"Please /CLAUDE rebase onto main, then run CI", true, false,
       "rebase onto main, then run CI"},
      {"/claude stop", true, true, ""},
      {"/claude Cancel", true, true, ""},
      {"/claude STOP\nmore", true, true, ""},
      {"/claude stop now", true, false, "stop now"},
      {"/claude stop.", true, false, "stop."},
      {"/claude", true, false, ""},
      {"/claude   \n  ", true, false, ""},
      {"/claude\nfix it\nand update the docs", true, false, "fix it"},
      {"/claude add logging\n/claude stop", true, false, "add logging"},
      {"/claudette please", true, false, "tte please"},
      {"LGTM, merging", false, false, ""},
      {"/clau de", false, false, ""},
      {"x/Claude\t\r\n\t do it \r\nnext", true, false, "do it"},
      // Unicode white space is trimmed: no-break space, ideographic space, line separator.
      {"/claude\xC2\xA0\xE3\x80\x80 go \xE2\x80\xA8", true, false, "go"},
      {"/claude \xC5\xBFtop", true, true, ""},  // long s folds to s
      {"/claude stop\xC2\xA0", true, true, ""},
      // Invalid UTF-8 is kept as it is.
      {"/claude \xFF fix \xC3", true, false, "\xFF fix \xC3"},
  };
  for (const CommandCase& expected : cases) {
    const ClaudeCommand command = parseClaudeCommand(expected.comment);
    EXPECT_EQ(command.found, expected.found) << expected.comment;
    EXPECT_EQ(command.stop, expected.stop) << expected.comment;
    EXPECT_EQ(command.intent, expected.intent) << expected.comment;
  }
}

}  // namespace
}  // namespace kelbo::dispatcher

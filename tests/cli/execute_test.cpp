/*
 * Runs whole command lines against a small command tree and checks the status, the two output
 * texts and the values the flags wrote. ExecuteTest builds the tree once per test, and its run()
 * passes the words to execute() with sinks that append to out_ and err_. One test may call run()
 * several times on the same tree, which is how state leaking from one run into the next is caught.
 * The parameterized suite reuses that fixture for command lines that must fail before the action
 * starts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "support/case_name.hpp"

namespace kelbo::cli {
namespace {

// Targets of the flags on `run`. The initial 0 and empty name differ from the flag defaults 3 and
// "x", so a test that sees the defaults knows they were really written.
struct RunValues {
  std::int64_t count = 0;
  std::string name;
  bool verbose = false;
  std::vector<std::string> tags;
};

// A small tree: tool → alpha → run <file> (exactly one argument, four flags); tool → beta,
// whose action fails.
class ExecuteTest : public testing::Test {
 protected:
  ExecuteTest() {
    auto alpha = std::make_unique<Command>("alpha", "Alpha things");
    auto run = std::make_unique<Command>("run <file>", "Run a file", "Runs a file.\n\nReally.\n\n");
    // The flags write through these pointers, so values_ has to stay in place for as long as
    // commands are run.
    run->addIntFlag("count", &values_.count, 3, "how many");
    run->addStringFlag("name", &values_.name, "x", "the name");
    run->addBoolFlag("verbose", &values_.verbose, "talk more");
    run->addStringListFlag("tag", &values_.tags, "tags");
    run->requireExactArgs(1);
    // Counts the call and keeps the positional words, so tests can tell both whether the action
    // ran and what it was given.
    run->setAction([this](const Arguments& positional) {
      ++actions_run_;
      positional_ = positional;
      return success();
    });
    alpha->addChild(std::move(run));
    root_.addChild(std::move(alpha));
    auto beta = std::make_unique<Command>("beta", "Beta fails");
    beta->setAction([this](const Arguments&) {
      ++actions_run_;
      return Status(Error("doing beta: boom"));
    });
    root_.addChild(std::move(beta));
  }

  Status run(const Arguments& arguments, bool run_actions = true) {
    // Only the texts are reset, so assertions see the output of the latest run. values_,
    // positional_ and actions_run_ carry over, and actions_run_ adds up over all runs of a test.
    out_.clear();
    err_.clear();
    ExecuteOptions options{[this](std::string_view text) { out_ += text; },
                           [this](std::string_view text) { err_ += text; }, run_actions};
    return execute(root_, arguments, options);
  }

  Command root_{"tool", "A test tool"};
  RunValues values_;
  int actions_run_ = 0;
  Arguments positional_;
  std::string out_;
  std::string err_;
};

// `completion` and `help` are listed although the fixture never adds them.
constexpr const char* kRootUsage =
    "Usage:\n"
    "  tool [command]\n"
    "\n"
    "Available Commands:\n"
    "  alpha       Alpha things\n"
    "  beta        Beta fails\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  help        Help about any command\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for tool\n"
    "\n"
    "Use \"tool [command] --help\" for more information about a command.\n";

// Flags are listed by name, not in the order they were added: `tag` was added after `verbose`. A
// default is shown for `count` and `name`, but not for the false bool or the empty list.
constexpr const char* kRunUsage =
    "Usage:\n"
    "  tool alpha run <file> [flags]\n"
    "\n"
    "Flags:\n"
    "      --count int         how many (default 3)\n"
    "  -h, --help              help for run\n"
    "      --name string       the name (default \"x\")\n"
    "      --tag stringArray   tags\n"
    "      --verbose           talk more\n";

TEST_F(ExecuteTest, NoArgumentsPrintsTheRootHelp) {
  ASSERT_TRUE(run({}).ok());
  EXPECT_EQ(out_, std::string("A test tool\n\n") + kRootUsage);
  EXPECT_EQ(err_, "");
}

TEST_F(ExecuteTest, LeafHelpHasTrimmedLongHelpAndUsage) {
  // Help is recognised before, between and after the command words, in its short and long form,
  // and through the help command. The forms without a file also show that help wins over the check
  // for exactly one argument.
  for (const Arguments& arguments :
       {Arguments{"alpha", "run", "--help"}, Arguments{"alpha", "run", "-h", "f"},
        Arguments{"-h", "alpha", "run"}, Arguments{"help", "alpha", "run"},
        Arguments{"alpha", "run", "--help=true", "--count=7"}}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    ASSERT_TRUE(run(arguments).ok());
    EXPECT_EQ(out_, std::string("Runs a file.\n\nReally.\n\n") + kRunUsage);
    EXPECT_EQ(err_, "");
  }
  EXPECT_EQ(actions_run_, 0);
}

TEST_F(ExecuteTest, FlagErrorsComeBeforeHelp) {
  // The bad --count value stops the run even though --help is on the same line.
  const Status status = run({"alpha", "run", "--count=zz", "--help"});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(),
            R"(invalid argument "zz" for "--count" flag: parsing "zz": invalid syntax)");
}

TEST_F(ExecuteTest, GroupWithUnknownWordPrintsItsHelp) {
  // A group below the root answers an unknown word with its own help and succeeds, while the root
  // treats one as an error, as the next test shows.
  for (const Arguments& arguments : {Arguments{"alpha"}, Arguments{"alpha", "nope", "x"}}) {
    ASSERT_TRUE(run(arguments).ok());
    EXPECT_EQ(out_,
              "Alpha things\n\nUsage:\n  tool alpha [command]\n\nAvailable Commands:\n"
              "  run         Run a file\n\nFlags:\n  -h, --help   help for alpha\n\n"
              "Use \"tool alpha [command] --help\" for more information about a command.\n");
    EXPECT_EQ(err_, "");
  }
}

TEST_F(ExecuteTest, UnknownRootWordFailsWithSuggestions) {
  // "alpah" becomes "alpha" by replacing its last two letters, which is close enough for a
  // suggestion.
  const Status status = run({"alpah"});
  ASSERT_FALSE(status.ok());
  const std::string message =
      "unknown command \"alpah\" for \"tool\"\n\nDid you mean this?\n\talpha\n";
  EXPECT_EQ(status.error().message(), message);
  // An unknown command gets a one-line hint here, not the full usage text that flag errors print.
  EXPECT_EQ(err_, "Error: " + message + "\nRun 'tool --help' for usage.\n");
  EXPECT_EQ(out_, "");

  ASSERT_TRUE(run({"--", "alpha"}).ok());  // after "--" no word names a command
  EXPECT_EQ(out_, std::string("A test tool\n\n") + kRootUsage);
  // With nothing similar to offer, the message ends after the first line.
  EXPECT_EQ(run({"zzzzzz"}).error().message(), "unknown command \"zzzzzz\" for \"tool\"");
  // Case matters when a command is looked up but not when one is suggested, so "Alpha" fails and
  // still leads to "alpha".
  EXPECT_EQ(run({"Alpha"}).error().message(),
            "unknown command \"Alpha\" for \"tool\"\n\nDid you mean this?\n\talpha\n");
}

TEST_F(ExecuteTest, ParsesEveryFlagForm) {
  // Covers values after "=" and in the next word, and flags after the positional word. --verbose
  // takes no next word, so "--tag" behind it is still read as a flag. A repeated --name replaces
  // the earlier value, while each --tag adds one. 0x10 is read as 16.
  ASSERT_TRUE(run({"alpha", "run", "--count", "0x10", "--name=a=b", "--verbose", "--tag", "one",
                   "file", "--tag=two", "--name", "last"})
                  .ok())
      << err_;
  EXPECT_EQ(values_.count, 16);
  EXPECT_EQ(values_.name, "last");
  EXPECT_TRUE(values_.verbose);
  EXPECT_EQ(values_.tags, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(positional_, Arguments{"file"});

  // A flag of `run` may stand before the word "run" itself. After "--" even "--count" is a plain
  // argument.
  ASSERT_TRUE(run({"alpha", "--verbose=false", "run", "--", "--count"}).ok()) << err_;
  EXPECT_EQ(positional_, Arguments{"--count"});

  // A lone "-" is an argument, not a flag. -0b11 is binary 11, that is 3, with the sign kept.
  ASSERT_TRUE(run({"alpha", "run", "--verbose=false", "-", "--count=-0b11"}).ok()) << err_;
  EXPECT_FALSE(values_.verbose);
  EXPECT_EQ(values_.count, -3);
  EXPECT_EQ(positional_, Arguments{"-"});
}

TEST_F(ExecuteTest, EachRunStartsFromTheDefaults) {
  ASSERT_TRUE(run({"alpha", "run", "--count=7", "--name=n", "--verbose", "--tag=t", "a"}).ok());
  // None of the flags is given this time, so values left from the run above would show up here.
  // The list has to be emptied too, or later tags would pile up on old ones.
  ASSERT_TRUE(run({"alpha", "run", "b"}).ok()) << err_;
  EXPECT_EQ(values_.count, 3);
  EXPECT_EQ(values_.name, "x");
  EXPECT_FALSE(values_.verbose);
  EXPECT_TRUE(values_.tags.empty());
  EXPECT_EQ(positional_, Arguments{"b"});

  ASSERT_TRUE(run({"alpha", "run", "--help"}).ok());
  ASSERT_TRUE(run({"alpha", "run", "c"}).ok());
  EXPECT_EQ(out_, "");  // --help of the run before is forgotten: the action ran
  // The runs with "a", "b" and "c" count; the one with --help doesn't reach the action.
  EXPECT_EQ(actions_run_, 3);
}

TEST(ExecuteStreams, EachRunWritesToTheStreamsItWasGiven) {
  Command root("tool", "A test tool");
  std::string first;
  std::string second;
  // The returned function holds a reference to the string, so the string must outlive the call to
  // execute().
  const auto into = [](std::string& text) { return [&text](std::string_view s) { text += s; }; };
  ASSERT_TRUE(execute(root, {"help"}, {into(first), into(first)}).ok());
  // Same root, other sinks: a built-in command that had kept the sinks of the first call would
  // write the script into `first`.
  ASSERT_TRUE(execute(root, {"completion", "fish"}, {into(second), into(second)}).ok());
  EXPECT_EQ(first.rfind("A test tool\n", 0), 0u) << first;
  EXPECT_EQ(second.rfind("# fish completion for tool", 0), 0u) << second;
}

// A command line and the message it must fail with. PrintTo below has to stay in the same
// namespace, because googletest finds it by argument-dependent lookup.
struct FailureCase {
  Arguments arguments;
  std::string message;
};

// Names the case in test listings by what it feeds in.
void PrintTo(const FailureCase& c, std::ostream* out) {
  for (const std::string& argument : c.arguments) {
    testing_support::printCaseName(argument, out);
    *out << ' ';
  }
}

class ExecuteFailureTest : public ExecuteTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(ExecuteFailureTest, PrintsErrorUsageAndReturnsTheMessage) {
  const Status status = run(GetParam().arguments);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), GetParam().message);
  // The usage is that of `run`, so every case in this suite has to address `alpha run`. A case for
  // another command would need its own expected text.
  EXPECT_EQ(err_, "Error: " + GetParam().message + "\n" + kRunUsage + "\n");
  EXPECT_EQ(out_, "");
  EXPECT_EQ(actions_run_, 0);
}

// In "-hx" the unknown x is reported although h alone would ask for help. Twenty nines are
// well-formed but exceed a 64-bit integer, so they get "out of range" where "1e3" gets "invalid
// syntax". The last two cases have good flags and fail on the number of arguments, with the same
// form of output.
INSTANTIATE_TEST_SUITE_P(
    Flags, ExecuteFailureTest,
    testing::Values(
        FailureCase{{"alpha", "run", "f", "--bogus"}, "unknown flag: --bogus"},
        FailureCase{{"alpha", "run", "f", "--bogus=1"}, "unknown flag: --bogus"},
        FailureCase{{"alpha", "run", "f", "---x"}, "bad flag syntax: ---x"},
        FailureCase{{"alpha", "run", "f", "--=x"}, "bad flag syntax: --=x"},
        FailureCase{{"alpha", "run", "f", "-x"}, "unknown shorthand flag: 'x' in -x"},
        FailureCase{{"alpha", "run", "f", "-hx"}, "unknown shorthand flag: 'x' in -x"},
        FailureCase{{"alpha", "run", "f", "--count"}, "flag needs an argument: --count"},
        FailureCase{{"alpha", "run", "f", "--count", "1e3"},
                    R"(invalid argument "1e3" for "--count" flag: parsing "1e3": invalid syntax)"},
        FailureCase{
            {"alpha", "run", "f", "--count=99999999999999999999"},
            R"(invalid argument "99999999999999999999" for "--count" flag: parsing "99999999999999999999": value out of range)"},
        FailureCase{
            {"alpha", "run", "f", "--verbose=yes"},
            R"(invalid argument "yes" for "--verbose" flag: parsing "yes": invalid syntax)"},
        FailureCase{
            {"alpha", "run", "f", "--help=maybe"},
            R"(invalid argument "maybe" for "-h, --help" flag: parsing "maybe": invalid syntax)"},
        FailureCase{{"alpha", "run"}, "accepts 1 arg(s), received 0"},
        FailureCase{{"alpha", "run", "a", "b"}, "accepts 1 arg(s), received 2"}));

TEST_F(ExecuteTest, ActionErrorIsPrintedWithUsage) {
  // `beta` sets no argument count, so the extra word is accepted and the action runs; its error is
  // printed like a usage error, with the usage of `beta`.
  const Status status = run({"beta", "ignored"});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "doing beta: boom");
  EXPECT_EQ(err_,
            "Error: doing beta: boom\nUsage:\n  tool beta [flags]\n\nFlags:\n"
            "  -h, --help   help for beta\n\n");
}

TEST_F(ExecuteTest, ActionsCanBeSkipped) {
  // The action of `beta` fails whenever it runs, so success alone already shows that it was
  // skipped.
  ASSERT_TRUE(run({"beta"}, /*run_actions=*/false).ok());
  EXPECT_EQ(actions_run_, 0);
}

TEST_F(ExecuteTest, HelpCommand) {
  ASSERT_TRUE(run({"help"}).ok());
  EXPECT_EQ(out_, std::string("A test tool\n\n") + kRootUsage);

  ASSERT_TRUE(run({"help", "help"}).ok());
  EXPECT_EQ(out_,
            "Help provides help for any command in the application.\n"
            "Simply type tool help [path to command] for full details.\n\n"
            "Usage:\n  tool help [command] [flags]\n\nFlags:\n  -h, --help   help for help\n");

  // An unknown topic is not a failure: the status is ok, but the text and the root usage go to the
  // error sink. Words are shown in backquotes, except that a word containing a backquote gets
  // double quotes.
  ASSERT_TRUE(run({"help", "nope", "`x`"}).ok());
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_, std::string("Unknown help topic [`nope` \"`x`\"]\n") + kRootUsage);
}

TEST_F(ExecuteTest, CompletionCommands) {
  ASSERT_TRUE(run({"completion"}).ok());
  // Compares just the first paragraph, up to the first blank line.
  EXPECT_EQ(out_.substr(0, out_.find("\n\n")),
            "Generate the autocompletion script for tool for the specified shell.\n"
            "See each sub-command's help for details on how to use the generated script.");
  // The flag of one run must not leak into the next: each script asks for its own request.
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    // The run with the flag has to come first, otherwise a leaked flag would go unnoticed by the
    // plain run after it.
    ASSERT_TRUE(run({"completion", shell, "--no-descriptions"}).ok());
    EXPECT_NE(out_.find("__completeNoDesc"), std::string::npos) << shell;
    ASSERT_TRUE(run({"completion", shell}).ok());
    EXPECT_NE(out_.find("__complete"), std::string::npos) << shell;
    // "__complete" is also the beginning of "__completeNoDesc", so the check above would pass for
    // either; this one tells them apart.
    EXPECT_EQ(out_.find("__completeNoDesc"), std::string::npos) << shell;
  }
  const Status status = run({"completion", "zsh", "extra"});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), R"(unknown command "extra" for "tool completion zsh")");
}

TEST_F(ExecuteTest, CompletionRequests) {
  // The last word is the one being completed. The reply starts with a line holding a colon and a
  // number, then gives one candidate per line, with a tab and the description unless the NoDesc
  // form was used.
  ASSERT_TRUE(run({"__complete", "a"}).ok());
  EXPECT_EQ(out_, ":1\nalpha\tAlpha things\n");
  ASSERT_TRUE(run({"__completeNoDesc", ""}).ok());
  EXPECT_EQ(out_, ":1\nalpha\nbeta\ncompletion\nhelp\n");
  ASSERT_TRUE(run({"__completeNoDesc", "alpha", "run", "--t"}).ok());
  EXPECT_EQ(out_, ":1\n--tag\n");
  // --name was already given and is left out, while the other flags are still offered.
  ASSERT_TRUE(run({"__completeNoDesc", "alpha", "run", "--name", "x", "--"}).ok());
  EXPECT_EQ(out_, ":1\n--count\n--help\n--tag\n--verbose\n");
  // Here the empty word is the value of --name, so there are no commands or flags to offer, and
  // the first line differs as well.
  ASSERT_TRUE(run({"__completeNoDesc", "alpha", "run", "--name", ""}).ok());
  EXPECT_EQ(out_, ":0\n");
  // After `help` the words are followed as a command path, so the children of `alpha` are offered.
  ASSERT_TRUE(run({"__completeNoDesc", "help", "alpha", ""}).ok());
  EXPECT_EQ(out_, ":1\nrun\n");
  ASSERT_TRUE(run({"__completeNoDesc", "completion", "f"}).ok());
  EXPECT_EQ(out_, ":1\nfish\n");
  // No word at all is treated like one empty word: same list as for "" above.
  ASSERT_TRUE(run({"__completeNoDesc"}).ok());
  EXPECT_EQ(out_, ":1\nalpha\nbeta\ncompletion\nhelp\n");
  // The request command exists only as the first word and is never listed.
  ASSERT_TRUE(run({"alpha", "__complete"}).ok());
  EXPECT_EQ(out_.find("__complete"), std::string::npos);
  // Further along the line it is an ordinary argument, so the action of `beta` runs and fails as
  // usual.
  EXPECT_EQ(run({"beta", "__complete", "x"}).error().message(), "doing beta: boom");
  ASSERT_TRUE(run({"help", "__complete"}).ok());
  // 34 is the length of this first line with its line break; more text follows it.
  EXPECT_EQ(err_.substr(0, 34), "Unknown help topic [`__complete`]\n");
}

}  // namespace
}  // namespace kelbo::cli

/*
 * Runs one command line against a command tree: it readies the tree, answers a completion request
 * if there is one, and otherwise resolves the command, parses its flags, checks its arguments and
 * calls its action. Outcome keeps that decision apart from the printing, so execute() reports
 * errors in one place. Help and completion answers go to the out stream and failures to err; a
 * failure is also returned to the caller.
 */
#include <string>

#include "base/quote.hpp"
#include "base/text.hpp"
#include "cli/builtin_commands.hpp"
#include "cli/command.hpp"
#include "cli/command_impl.hpp"
#include "cli/command_queries.hpp"
#include "cli/completion_request.hpp"
#include "cli/flag_parser.hpp"
#include "cli/help_text.hpp"
#include "cli/resolution.hpp"
#include "platform/console.hpp"

namespace kelbo::cli {
namespace {

// The outcome of running one resolved command, before anything is printed about it.
struct Outcome {
  // When set, execute() prints the help text and returns success without looking at status.
  bool show_help = false;
  Status status;
};

Status checkArgumentRule(const Command& command, const Arguments& positional) {
  const Command::Impl& impl = command.impl();
  if (impl.rejects_args && !positional.empty()) {
    return Error("unknown command " + quote(positional.front()) + " for " +
                 quote(commandPath(command)));
  }
  if (impl.exact_args && static_cast<int>(positional.size()) != *impl.exact_args) {
    return Error(concat("accepts ", *impl.exact_args, " arg(s), received ", positional.size()));
  }
  return success();
}

Outcome runCommand(Command& command, const Arguments& arguments, const ExecuteOptions& io) {
  Command::Impl& impl = command.impl();
  Result<Arguments> positional = parseFlags(impl.flags, arguments);
  if (!positional) return {false, std::move(positional).error()};
  // Tested before the argument rule, so asking for help works with a wrong number of arguments; a
  // flag error above still comes first.
  if (impl.help_requested || !impl.action) return {true, success()};
  if (Status rule = checkArgumentRule(command, *positional); !rule) return {false, rule};
  // With run_actions off, flags and arguments have been checked by now and only built-in commands
  // go on to their action.
  if (!io.run_actions && !impl.is_builtin) return {false, success()};
  return {false, impl.action(*positional, io)};
}

// Every run starts from the defaults, whatever an earlier run over the same tree read.
void resetFlags(const Command& command) {
  // The whole tree is reset, because the command to run is not resolved yet.
  command.impl().flags.resetAll();
  for (const auto& child : command.impl().children) resetFlags(*child);
}

ExecuteOptions withDefaultStreams(ExecuteOptions options) {
  if (!options.out) options.out = platform::writeStdout;
  if (!options.err) options.err = platform::writeStderr;
  return options;
}

}  // namespace

Status execute(Command& root, const Arguments& arguments, const ExecuteOptions& options) {
  const ExecuteOptions io = withDefaultStreams(options);
  addBuiltinCommands(root);
  // Follows addBuiltinCommands() so that commands added there are covered too.
  resetFlags(root);

  if (!arguments.empty() &&
      (arguments[0] == kCompleteRequest || arguments[0] == kCompleteRequestNoDescriptions)) {
    const Arguments words(arguments.begin() + 1, arguments.end());
    io.out(answerCompletionRequest(root, words, arguments[0] == kCompleteRequest));
    return success();
  }

  const FindResult found = find(root, arguments);
  if (found.error) {
    io.err("Error: " + found.error->message() + "\n");
    io.err("Run '" + commandPath(root) + " --help' for usage.\n");
    return *found.error;
  }
  Command& command = *found.resolution.command;
  const Outcome outcome = runCommand(command, found.resolution.arguments, io);
  if (outcome.show_help) {
    io.out(helpText(command));
    return success();
  }
  if (!outcome.status) {
    io.err("Error: " + outcome.status.error().message() + "\n");
    io.err(usageText(command) + "\n");
  }
  return outcome.status;
}

}  // namespace kelbo::cli

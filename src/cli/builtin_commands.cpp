/*
 * Builds the commands that the layer itself adds to a tree: help, and a completion group with one
 * child per shell. Their actions are set on Impl directly and not through setAction, because they
 * write to the streams in ExecuteOptions, which setAction does not hand on. The actions hold the
 * root by reference, which stays valid because the root owns these commands.
 */
#include "cli/builtin_commands.hpp"

#include <memory>
#include <string>

#include "base/quote.hpp"
#include "cli/command_impl.hpp"
#include "cli/command_queries.hpp"
#include "cli/completion_scripts.hpp"
#include "cli/help_text.hpp"
#include "cli/resolution.hpp"

namespace kelbo::cli {
namespace {

std::unique_ptr<Command> makeHelpCommand(Command& root) {
  const std::string name = root.name();
  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command",
      "Help provides help for any command in the application.\nSimply type " + name +
          " help [path to command] for full details.");
  help->impl().is_help_command = true;
  help->impl().is_builtin = true;
  help->impl().action = [&root](const Arguments& words, const ExecuteOptions& io) -> Status {
    const FindResult found = find(root, words);
    if (found.error) {
      io.err("Unknown help topic " + quoteWordList(words) + "\n");
      io.err(usageText(root));
    } else {
      io.out(helpText(*found.resolution.command));
    }
    // An unknown topic ends here too, so it prints the usage text but still counts as success.
    return success();
  };
  return help;
}

std::unique_ptr<Command> makeShellCommand(Command& root, const CompletionShell& shell) {
  auto command =
      std::make_unique<Command>(shell.name, "Generate the autocompletion script for " + shell.name,
                                shell.loading_instructions(root.name()));
  // The action captures this shared_ptr, so the storage that the flag writes into lives as long as
  // the command.
  auto no_descriptions = std::make_shared<bool>(false);
  command->addBoolFlag("no-descriptions", no_descriptions.get(), "disable completion descriptions");
  command->impl().rejects_args = true;
  command->impl().is_builtin = true;
  // The reference to shell outlives the loop that passed it, since it points into the static table
  // of completionShells().
  command->impl().action = [&root, &shell, no_descriptions](const Arguments&,
                                                            const ExecuteOptions& io) -> Status {
    io.out(shell.script(root.name(), !*no_descriptions));
    return success();
  };
  return command;
}

std::unique_ptr<Command> makeCompletionGroup(Command& root) {
  auto group = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell",
      "Generate the autocompletion script for " + root.name() +
          " for the specified shell.\n"
          "See each sub-command's help for details on how to use the generated script.\n");
  group->impl().rejects_args = true;
  for (const CompletionShell& shell : completionShells()) {
    group->addChild(makeShellCommand(root, shell));
  }
  return group;
}

}  // namespace

void addBuiltinCommands(Command& root) {
  // Without this guard a second call would add both children again.
  if (root.impl().builtins_added) return;
  root.impl().builtins_added = true;
  root.addChild(makeHelpCommand(root));
  root.addChild(makeCompletionGroup(root));
}

}  // namespace kelbo::cli

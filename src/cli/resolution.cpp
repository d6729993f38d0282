/*
 * Works out which command a line of arguments means. descend() walks down the tree one command
 * word at a time and removes each matched word, so flags and positional words are left for the
 * flag parser. What counts as a command word depends on the flags of the command reached so far,
 * so the scan is repeated at every level. find() adds the error for an unmatched word at the root.
 */
#include "cli/resolution.hpp"

#include <cstddef>
#include <string>
#include <vector>

#include "base/quote.hpp"
#include "cli/command_impl.hpp"
#include "cli/command_queries.hpp"
#include "cli/suggestions.hpp"

namespace kelbo::cli {
namespace {

// Whether `word`, a flag written without "=", consumes the next word as its value.
bool consumesNextWord(const Command& command, const std::string& word) {
  if (word.find('=') != std::string::npos) return false;
  if (word.starts_with("--")) {
    const Flag* flag = command.impl().flags.find(std::string_view(word).substr(2));
    // An unknown flag is assumed to take a value, so in "--x run" the word "run" is not seen as a
    // command here.
    return flag == nullptr || flag->takesValue();
  }
  if (word.size() == 2 && word[0] == '-') {
    const Flag* flag = command.impl().flags.findShorthand(word[1]);
    return flag == nullptr || flag->takesValue();
  }
  // Reached by a lone "-" and by grouped letters such as "-ab" or "-n5"; the word after them is
  // then scanned as usual.
  return false;
}

// Where the command words stand: every argument before "--" that is neither a flag nor a
// flag's value.
std::vector<std::size_t> commandWordPositions(const Command& command, const Arguments& arguments) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& current = arguments[i];
    if (current == "--") break;
    if (current.starts_with("-")) {
      if (consumesNextWord(command, current)) ++i;
      continue;
    }
    positions.push_back(i);
  }
  return positions;
}

// The arguments without the first command word equal to `word`.
Arguments withoutCommandWord(const Command& command, const Arguments& arguments,
                             const std::string& word) {
  // Removes by position, not by text alone: if --name takes a value, "--name run run" loses its
  // last word and the flag keeps its value.
  for (const std::size_t position : commandWordPositions(command, arguments)) {
    if (arguments[position] != word) continue;
    Arguments rest = arguments;
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(position));
    return rest;
  }
  return arguments;
}

bool acceptsAnyArguments(const Command& command) {
  return !command.impl().exact_args.has_value() && !command.impl().rejects_args;
}

}  // namespace

Arguments commandWords(const Command& command, const Arguments& arguments) {
  Arguments words;
  for (const std::size_t position : commandWordPositions(command, arguments)) {
    // Empty words are skipped, so they neither end the descent nor count as unknown commands.
    if (!arguments[position].empty()) words.push_back(arguments[position]);
  }
  return words;
}

Resolution descend(Command& root, const Arguments& arguments) {
  Resolution resolution{&root, arguments};
  // Ends because each round moves to a child. For "run --n 5 x" with a child "run", the first
  // round leaves "--n 5 x"; the second looks for a child "x" of "run" and stops if there is none.
  for (;;) {
    const Arguments words = commandWords(*resolution.command, resolution.arguments);
    if (words.empty()) return resolution;
    Command* child = findChildByName(*resolution.command, words.front());
    if (child == nullptr) return resolution;
    resolution.arguments =
        withoutCommandWord(*resolution.command, resolution.arguments, words.front());
    resolution.command = child;
  }
}

FindResult find(Command& root, const Arguments& arguments) {
  FindResult result{descend(root, arguments), std::nullopt};
  const Command& found = *result.resolution.command;
  // Below the root, leftover words are not judged here. A root with an argument rule is also let
  // through, since execute() checks that rule after parsing the flags.
  if (found.impl().parent != nullptr || !hasChildren(found) || !acceptsAnyArguments(found)) {
    return result;
  }
  const Arguments words = commandWords(found, result.resolution.arguments);
  if (!words.empty()) {
    result.error = Error("unknown command " + quote(words.front()) + " for " +
                         quote(commandPath(found)) + suggestionBlock(found, words.front()));
  }
  return result;
}

}  // namespace kelbo::cli

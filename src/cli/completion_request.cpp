/*
 * Works out what a shell may offer for the word at the cursor. The last word is split off as the
 * typed one, the words before it are resolved to a command, and complete() then chooses between a
 * flag value, flag names, child names and plain arguments. Its tests depend on their order: a flag
 * waiting for its value comes first, since a typed "-" may then begin that value. The resulting
 * Answer is turned into the directive line and the candidate lines.
 */
#include "cli/completion_request.hpp"

#include <vector>

#include "cli/command_impl.hpp"
#include "cli/command_queries.hpp"
#include "cli/resolution.hpp"

namespace kelbo::cli {
namespace {

struct Candidate {
  std::string name;
  std::string description;
};

struct Answer {
  bool allow_files = false;
  std::vector<Candidate> candidates;
};

// Whether the flag was already given among `words` ("--name" or "--name=value").
bool flagGiven(const Arguments& words, const Flag& flag) {
  const std::string plain = "--" + flag.name;
  for (const auto& word : words) {
    // Words after "--" are positional, so a "--name" among them does not count as the flag.
    if (word == "--") return false;
    if (word == plain || word.starts_with(plain + "=")) return true;
  }
  return false;
}

Answer flagCandidates(const Command& command, const Arguments& before, std::string_view typed) {
  Answer answer;
  for (const Flag* flag : command.impl().flags.sorted()) {
    const std::string name = "--" + flag->name;
    if (!name.starts_with(typed)) continue;
    // A list flag may be repeated, so it is offered even when already given.
    if (flag->kind != FlagKind::kStringList && flagGiven(before, *flag)) continue;
    answer.candidates.push_back({name, flag->help});
  }
  return answer;
}

Answer childCandidates(const Command& command, std::string_view typed) {
  Answer answer;
  for (const Command* child : sortedChildren(command)) {
    // isListed leaves out `help`, but completion does offer it.
    if (!isListed(*child) && !child->impl().is_help_command) continue;
    if (!child->name().starts_with(typed)) continue;
    answer.candidates.push_back({child->name(), child->impl().short_help});
  }
  return answer;
}

// Whether the last word before the cursor is a flag waiting for its value.
bool awaitsFlagValue(const Command& command, const Arguments& before) {
  if (before.empty()) return false;
  const std::string& last = before.back();
  // "--name=value" already carries its value, and a bare "--" names no flag.
  if (!last.starts_with("--") || last == "--" || last.find('=') != std::string::npos) return false;
  const Flag* flag = command.impl().flags.find(std::string_view(last).substr(2));
  return flag != nullptr && flag->takesValue();
}

bool flagsEnded(const Arguments& before) {
  for (const auto& word : before) {
    if (word == "--") return true;
  }
  return false;
}

Answer complete(Command& root, const Arguments& before, const std::string& typed) {
  const Resolution resolution = descend(root, before);
  const Command& command = *resolution.command;
  // Values have no candidates of their own, so the shell may offer file names.
  if (awaitsFlagValue(command, resolution.arguments)) return {true, {}};
  if (typed.starts_with("-") && !flagsEnded(resolution.arguments)) {
    // In "--name=va" the cursor is already in the value, so flag names no longer fit.
    if (typed.find('=') != std::string::npos) return {true, {}};
    return flagCandidates(command, resolution.arguments, typed);
  }
  if (command.impl().is_help_command) {
    // `help` completes command paths: the words after it name a command.
    return childCandidates(*descend(root, commandWords(command, resolution.arguments)).command,
                           typed);
  }
  // Child names are offered only while no command word has been given to the group.
  if (hasListedChildren(command) && commandWords(command, resolution.arguments).empty()) {
    return childCandidates(command, typed);
  }
  // No candidates; file names are allowed only if the command can run and accepts words, so a
  // plain group gives ":1".
  return {hasAction(command) && !command.impl().rejects_args, {}};
}

}  // namespace

std::string answerCompletionRequest(Command& root, const Arguments& words, bool descriptions) {
  Arguments before = words;
  std::string typed;
  if (!before.empty()) {
    typed = before.back();
    before.pop_back();
  }
  const Answer answer = complete(root, before, typed);
  std::string out = answer.allow_files ? ":0\n" : ":1\n";
  for (const Candidate& candidate : answer.candidates) {
    out += candidate.name;
    if (descriptions && !candidate.description.empty()) out += "\t" + candidate.description;
    out += "\n";
  }
  return out;
}

}  // namespace kelbo::cli

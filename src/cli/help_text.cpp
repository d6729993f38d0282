/*
 * Builds the help and usage texts of a command as strings and leaves printing to the caller.
 * helpText() puts the description in front of usageText(), which joins the use lines, the command
 * list, the flag table and the footer. Most sections bring their own leading line breaks, so their
 * order and spacing are set by usageText() and appendAvailableCommands() together.
 */
#include "cli/help_text.hpp"

#include <algorithm>
#include <vector>

#include "base/quote.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "cli/command_impl.hpp"
#include "cli/command_queries.hpp"

namespace kelbo::cli {
namespace {

// Keeps the command column from getting narrower than this when all child names are short.
constexpr std::size_t kMinimumNameWidth = 11;

std::string padRight(const std::string& text, std::size_t width) {
  // Counts code points rather than bytes, so names with non-ASCII letters still line up.
  const std::size_t length = utf8::countCodePoints(text);
  return length >= width ? text : text + std::string(width - length, ' ');
}

std::string flagForm(const Flag& flag) {
  // Six blanks stand in for "  -x, ", so the long names line up with or without a letter.
  std::string form = flag.shorthand != '\0'
                         ? std::string("  -") + flag.shorthand + ", --" + flag.name
                         : "      --" + flag.name;
  if (!flag.typeWord().empty()) form.append(" ").append(flag.typeWord());
  return form;
}

std::string flagHelp(const Flag& flag) {
  std::string help = flag.help;
  if (!flag.defaultIsZero()) {
    // Strings are quoted so that blanks in a default can be seen; other kinds show their text as
    // it is.
    help += flag.kind == FlagKind::kString ? " (default " + quote(flag.default_text) + ")"
                                           : " (default " + flag.default_text + ")";
  }
  return help;
}

// A help text that spans lines continues in the help column.
std::string indentContinuationLines(const std::string& text, std::size_t column) {
  std::string out;
  for (const char c : text) {
    out.push_back(c);
    if (c == '\n') out.append(column, ' ');
  }
  return out;
}

void appendAvailableCommands(std::string& out, const Command& command) {
  const std::size_t width = std::max(command.impl().longest_child_name, kMinimumNameWidth);
  out += "\n\nAvailable Commands:";
  for (const Command* child : sortedChildren(command)) {
    // The help command is shown even when isListed() turns it down.
    if (!isListed(*child) && !child->impl().is_help_command) continue;
    out += "\n  " + padRight(child->name(), width) + " " + child->impl().short_help;
  }
}

}  // namespace

std::string flagUsages(const FlagSet& flags) {
  const std::vector<const Flag*> sorted = flags.sorted();
  std::size_t widest = 0;
  // The first pass finds the widest form, the second pads to it. With "  -n, --count int" (17) as
  // the widest, "      --verbose" (15) gets 5 blanks, and both help texts start after 20
  // characters.
  for (const Flag* flag : sorted) widest = std::max(widest, flagForm(*flag).size());
  std::string out;
  for (const Flag* flag : sorted) {
    const std::string form = flagForm(*flag);
    out += form + std::string(widest - form.size() + 3, ' ') +
           indentContinuationLines(flagHelp(*flag), widest + 3) + "\n";
  }
  // Drops the line break after the last flag, since usageText() adds its own.
  return std::string(trimTrailingSpace(out));
}

std::string usageText(const Command& command) {
  const bool listed_children = hasListedChildren(command);
  std::string out = "Usage:";
  if (hasAction(command)) out += "\n  " + useLine(command);
  if (listed_children) out += "\n  " + commandPath(command) + " [command]";
  if (listed_children) appendAvailableCommands(out, command);
  out += "\n\nFlags:\n" + flagUsages(command.impl().flags);
  if (listed_children) {
    out += "\n\nUse \"" + commandPath(command) +
           " [command] --help\" for more information about a command.";
  }
  out += "\n";
  return out;
}

std::string helpText(const Command& command) {
  const Command::Impl& impl = command.impl();
  const std::string& text = impl.long_help.empty() ? impl.short_help : impl.long_help;
  std::string out;
  if (!text.empty()) out = concat(trimTrailingSpace(text), "\n\n");
  // Tests for children of either sort, while usageText() lists commands only if some are listed.
  if (hasAction(command) || hasChildren(command)) out += usageText(command);
  return out;
}

}  // namespace kelbo::cli

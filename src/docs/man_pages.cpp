/*
 * Turns a command tree into manual pages by walking it depth first and rendering one page per
 * listed command. Each page is built as one string, section by section, from the command's help
 * text, its use line and its flags. Help text is first cut into lines and split at the examples
 * heading; prose is then set in paragraphs, while indented lines and examples keep their layout.
 * Text from the commands goes through roffLine() or roffArgument() before it reaches the page, so
 * that it cannot be taken for markup; the macros around it are written directly.
 */
#include "docs/man_pages.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <sstream>
#include <string_view>

#include "base/quote.hpp"
#include "cli/command_impl.hpp"
#include "cli/command_queries.hpp"
#include "docs/roff.hpp"

namespace kelbo::docs {
namespace {

using cli::Command;
using cli::Flag;

// An empty line counts as blank too, since the search finds nothing in it.
bool isBlank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// The lines of a text without blank lines at its start and end.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream stream{std::string(text)};
  for (std::string line; std::getline(stream, line);) {
    // While `lines` is empty, blank lines are dropped, which trims the start. Blank lines further
    // on are kept, because they part paragraphs.
    if (!lines.empty() || !isBlank(line)) lines.push_back(line);
  }
  while (!lines.empty() && isBlank(lines.back())) lines.pop_back();
  return lines;
}

bool isIndented(const std::string& line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

// The smallest indent among the lines that are not blank: indents of 2, 4 and 2 give 2. A tab
// counts as one character. Without any such line the result is 0, so npos never reaches a caller.
std::size_t commonIndent(const std::vector<std::string>& lines) {
  std::size_t indent = std::string::npos;
  for (const std::string& line : lines) {
    if (!isBlank(line)) indent = std::min(indent, line.find_first_not_of(" \t"));
  }
  return indent == std::string::npos ? 0 : indent;
}

// Lines kept as written, in a fixed-width block.
void appendLiteral(std::string& out, const std::vector<std::string>& lines) {
  const std::size_t indent = commonIndent(lines);
  out += ".EX\n";
  for (const std::string& line : lines) {
    // Blank lines are written empty and not cut, because they may be shorter than the common
    // indent and substr() would then throw.
    out += isBlank(line) ? "\n" : roffLine(std::string_view(line).substr(indent)) + "\n";
  }
  out += ".EE\n";
}

// Help prose: blank lines part paragraphs, indented lines (lists, commands) keep their layout.
// A section heading already starts a paragraph.
void appendProse(std::string& out, const std::vector<std::string>& lines) {
  // Starts as true because the heading macro written by the caller has already opened the
  // paragraph; a .PP here would be redundant.
  bool paragraph_open = true;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (isBlank(lines[i])) {
      paragraph_open = false;
      ++i;
      continue;
    }
    // However many blank lines came before, they lead to a single .PP, written when the next text
    // arrives. Blank lines at the end therefore write nothing.
    if (!paragraph_open) out += ".PP\n";
    paragraph_open = true;
    if (!isIndented(lines[i])) {
      out += roffLine(lines[i++]) + "\n";
      continue;
    }
    // Takes the whole run of indented lines at once, so that they share one common indent. An
    // empty line ends the run, but a line made up of blanks counts as indented and stays inside
    // it.
    std::vector<std::string> block;
    while (i < lines.size() && isIndented(lines[i])) block.push_back(lines[i++]);
    // appendLiteral() removes the common indent, so the block is set in by this fixed amount
    // however deep the help text had it.
    out += ".RS 4\n";
    appendLiteral(out, block);
    out += ".RE\n";
  }
}

struct HelpParts {
  std::vector<std::string> description;
  std::vector<std::string> examples;
};

HelpParts splitHelp(const Command& command) {
  const cli::Command::Impl& impl = command.impl();
  HelpParts parts;
  // A command without long help is described by its short help.
  parts.description = splitLines(impl.long_help.empty() ? impl.short_help : impl.long_help);
  // The heading must be a line that is exactly "Examples:", without indent or trailing blanks.
  // Everything after the first such line counts as examples, and the heading itself appears in
  // neither part.
  const auto heading = std::find(parts.description.begin(), parts.description.end(), "Examples:");
  if (heading != parts.description.end()) {
    // The examples are copied before the erase, which removes them from the description and makes
    // `heading` invalid.
    parts.examples.assign(heading + 1, parts.description.end());
    parts.description.erase(heading, parts.description.end());
  }
  return parts;
}

// "kelbo agent wakeup" becomes "kelbo-agent-wakeup". The same form serves as page name, title and
// cross-reference, so the three always agree.
std::string pageName(const Command& command) {
  std::string name = cli::commandPath(command);
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

std::string upperCase(std::string text) {
  // The parameter is an unsigned char because std::toupper is undefined for negative values, which
  // a plain char can have.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Help lists a command's children, and `help` among them, by name.
std::vector<const Command*> listedChildren(const Command& command) {
  std::vector<const Command*> listed;
  for (const Command* child : cli::sortedChildren(command)) {
    if (cli::isListed(*child) || child->impl().is_help_command) listed.push_back(child);
  }
  return listed;
}

void appendSynopsis(std::string& out, const Command& command) {
  const std::string path = cli::commandPath(command);
  std::vector<std::string> lines;
  if (cli::hasAction(command)) {
    // Only the path is set in bold, so the use line is cut after it. For the path "kelbo agent",
    // 11 characters long, "kelbo agent [flags]" leaves " [flags]". This relies on the use line
    // beginning with the path.
    lines.push_back("\\fB" + roffLine(path) + "\\fR" +
                    roffLine(cli::useLine(command).substr(path.size())));
  }
  if (cli::hasListedChildren(command)) lines.push_back("\\fB" + roffLine(path) + "\\fR [command]");
  out += ".SH SYNOPSIS\n";
  // The two forms are parted by .br, as man would otherwise run them together on one line.
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i == 0 ? "" : ".br\n") + lines[i] + "\n";
}

// The flag as help's left column shows it: "-h, --help", "--port int".
std::string flagForm(const Flag& flag) {
  // A shorthand of '\0' means that the flag has none, and a flag with an empty type word shows its
  // name alone.
  std::string form;
  if (flag.shorthand != '\0') form = "\\fB\\-" + std::string(1, flag.shorthand) + "\\fR, ";
  form += "\\fB" + roffLine("--" + flag.name) + "\\fR";
  if (!flag.typeWord().empty()) form += " \\fI" + std::string(flag.typeWord()) + "\\fR";
  return form;
}

// The flag's help with its default, worded as help shows it.
std::string flagHelp(const Flag& flag) {
  std::string help = flag.help;
  if (!flag.defaultIsZero()) {
    // String defaults are quoted so that their limits can be seen; other kinds are shown bare, as
    // in " (default 8080)".
    help += flag.kind == cli::FlagKind::kString ? " (default " + quote(flag.default_text) + ")"
                                                : " (default " + flag.default_text + ")";
  }
  return help;
}

void appendOptions(std::string& out, const Command& command) {
  out += ".SH OPTIONS\n";
  bool first = true;
  for (const Flag* flag : command.impl().flags.sorted()) {
    out += (first ? "" : ".PP\n") + flagForm(*flag) + "\n.RS 4\n";
    first = false;
    for (const std::string& line : splitLines(flagHelp(*flag))) {
      // Each line loses its indent, because a line that starts with a blank would make the
      // formatter break the text there.
      const auto start = line.find_first_not_of(" \t");
      if (start != std::string::npos) out += roffLine(std::string_view(line).substr(start)) + "\n";
    }
    out += ".RE\n";
  }
}

void appendSeeAlso(std::string& out, const Command& command) {
  std::vector<const Command*> related;
  // The parent comes first and then the children in help's order. The root has no parent, so a
  // root without listed children gets no section.
  if (command.impl().parent != nullptr) related.push_back(command.impl().parent);
  for (const Command* child : listedChildren(command)) related.push_back(child);
  if (related.empty()) return;
  out += ".SH SEE ALSO\n";
  for (std::size_t i = 0; i < related.size(); ++i) {
    // .BR sets its arguments in turn in bold and roman with no space between them, so "kelbo-agent
    // (1)," prints as kelbo-agent(1), with the comma. The comma must follow the bracket directly
    // to stay in the same argument.
    out += ".BR " + roffLine(pageName(*related[i])) + " (1)" + (i + 1 < related.size() ? "," : "") +
           "\n";
  }
}

std::string renderPage(const Command& command, const ManualInfo& info) {
  const std::string name = pageName(command);
  const HelpParts help = splitHelp(command);
  // The title line holds, in the order that .TH expects, the name, the section, the date, the
  // version and the manual's title. The arguments are quoted because they may contain blanks.
  std::string out = ".TH " + roffArgument(upperCase(name)) + " 1 \"" + info.date + "\" " +
                    roffArgument(info.version) + " " + roffArgument("User Commands") + "\n";
  out += ".SH NAME\n" + roffLine(name) + " \\- " + roffLine(command.impl().short_help) + "\n";
  appendSynopsis(out, command);
  if (!help.description.empty()) {
    out += ".SH DESCRIPTION\n";
    appendProse(out, help.description);
  }
  appendOptions(out, command);
  if (!help.examples.empty()) {
    out += ".SH EXAMPLES\n";
    appendLiteral(out, help.examples);
  }
  appendSeeAlso(out, command);
  return out;
}

// A command's own page is added before its children are visited, which gives the order of root
// first and parents before children.
void collectPages(const Command& command, const ManualInfo& info, std::vector<ManPage>& pages) {
  pages.push_back({pageName(command), renderPage(command, info)});
  for (const Command* child : listedChildren(command)) collectPages(*child, info, pages);
}

}  // namespace

std::vector<ManPage> manPages(const cli::Command& root, const ManualInfo& info) {
  std::vector<ManPage> pages;
  collectPages(root, info, pages);
  return pages;
}

}  // namespace kelbo::docs

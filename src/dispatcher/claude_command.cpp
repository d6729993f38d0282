/*
 * Reads a comment as a command: it finds the marker, cuts out one line of text after it, and sorts
 * that line into a stop or an intent.
 */
#include "dispatcher/claude_command.hpp"

#include <cstddef>

#include "base/text.hpp"

namespace kelbo::dispatcher {
namespace {

constexpr std::string_view kCommand = "/claude";

std::size_t findIgnoringCase(std::string_view text, std::string_view needle) {
  // The bound is a sum because subtracting the sizes would wrap around when the text is shorter
  // than the needle.
  for (std::size_t start = 0; start + needle.size() <= text.size(); ++start) {
    if (equalsIgnoringAsciiCase(text.substr(start, needle.size()), needle)) return start;
  }
  return std::string_view::npos;
}

}  // namespace

ClaudeCommand parseClaudeCommand(std::string_view comment) {
  ClaudeCommand command;
  const std::size_t start = findIgnoringCase(comment, kCommand);
  if (start == std::string_view::npos) return command;
  command.found = true;
  std::string_view line = trimSpace(comment.substr(start + kCommand.size()));
  if (const std::size_t newline = line.find('\n'); newline != std::string_view::npos) {
    line = trimSpace(line.substr(0, newline));
  }
  // The whole line must match, so "stop the server" is an intent and not a stop.
  if (equalsFoldingCase(line, "stop") || equalsFoldingCase(line, "cancel")) {
    command.stop = true;
  } else {
    command.intent = std::string(line);
  }
  return command;
}

}  // namespace kelbo::dispatcher

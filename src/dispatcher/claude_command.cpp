#include "dispatcher/claude_command.hpp"

#include <cstddef>

#include "base/trim.hpp"

namespace kelbo::dispatcher {
namespace {

constexpr std::string_view kCommand = "/claude";

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t findIgnoringCase(std::string_view text, std::string_view needle) {
  for (std::size_t start = 0; start + needle.size() <= text.size(); ++start) {
    std::size_t matched = 0;
    while (matched < needle.size() && asciiLower(text[start + matched]) == needle[matched]) {
      ++matched;
    }
    if (matched == needle.size()) return start;
  }
  return std::string_view::npos;
}

// Case-insensitive comparison with a lower-case ASCII word, by Unicode simple case folding:
// besides ASCII letters, U+017F (long s) folds to 's' and U+212A (Kelvin sign) to 'k'.
bool equalsFoldingCase(std::string_view text, std::string_view word) {
  std::size_t at = 0;
  for (const char expected : word) {
    if (at < text.size() && asciiLower(text[at]) == expected) {
      at += 1;
    } else if (expected == 's' && text.substr(at, 2) == "\xC5\xBF") {
      at += 2;
    } else if (expected == 'k' && text.substr(at, 3) == "\xE2\x84\xAA") {
      at += 3;
    } else {
      return false;
    }
  }
  return at == text.size();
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
  if (equalsFoldingCase(line, "stop") || equalsFoldingCase(line, "cancel")) {
    command.stop = true;
  } else {
    command.intent = std::string(line);
  }
  return command;
}

}  // namespace kelbo::dispatcher

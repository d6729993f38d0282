// Comments of arbitrary bytes through the /claude command reader: nothing may crash, a command
// is found exactly when the comment names it, and the intent is one trimmed line of the comment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "dispatcher/claude_command.hpp"

namespace {

bool mentionsCommand(std::string_view comment) {
  constexpr std::string_view kCommand = "/claude";
  for (std::size_t start = 0; start + kCommand.size() <= comment.size(); ++start) {
    if (kelbo::equalsIgnoringAsciiCase(comment.substr(start, kCommand.size()), kCommand)) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view comment(reinterpret_cast<const char*>(data), size);
  const kelbo::dispatcher::ClaudeCommand command = kelbo::dispatcher::parseClaudeCommand(comment);
  if (command.found != mentionsCommand(comment)) std::abort();
  if (!command.found && (command.stop || !command.intent.empty())) std::abort();
  if (command.stop && !command.intent.empty()) std::abort();
  const std::string& intent = command.intent;
  if (intent.find('\n') != std::string::npos) std::abort();
  if (kelbo::trimSpace(intent) != intent) std::abort();
  if (comment.find(intent) == std::string_view::npos) std::abort();
  if (kelbo::equalsFoldingCase(intent, "stop") || kelbo::equalsFoldingCase(intent, "cancel")) {
    std::abort();  // those words ask for a stop and are never an intent
  }
  return 0;
}

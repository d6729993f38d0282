#pragma once

#include <string>
#include <string_view>

namespace kelbo::dispatcher {

struct ClaudeCommand {
  bool found = false;
  bool stop = false;
  std::string intent;  // empty for a stop, and when the command carries no text
};

// Finds the first "/claude" (any letter case) in a comment and reads the first line after it:
// "stop" or "cancel" (any case) ask for a stop, anything else is the intent.
ClaudeCommand parseClaudeCommand(std::string_view comment);

}  // namespace kelbo::dispatcher

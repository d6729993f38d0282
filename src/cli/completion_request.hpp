#pragma once

#include <string>
#include <string_view>

#include "cli/command.hpp"

namespace kelbo::cli {

// The hidden commands that the completion scripts call; they exist only as the first word.
inline constexpr std::string_view kCompleteRequest = "__complete";
inline constexpr std::string_view kCompleteRequestNoDescriptions = "__completeNoDesc";

// Answers a completion request. `words` are the words after the program name and before the
// cursor, followed by the (possibly empty) word at the cursor. The answer is a directive line,
// ":0" (the shell may fall back to file names) or ":1" (it may not), then one candidate per
// line, "name" or "name\tdescription". Runs no action.
std::string answerCompletionRequest(Command& root, const Arguments& words, bool descriptions);

}  // namespace kelbo::cli

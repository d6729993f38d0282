#pragma once

#include <string>

#include "cli/command.hpp"
#include "cli/flag_set.hpp"

namespace kelbo::cli {

// The long help (or the short help), trimmed at the end, a line break and an empty line;
// then the usage text when the command has an action or children.
std::string helpText(const Command& command);

// "Usage:" with the command's use lines, its listed children, its flags and the footer;
// ends with one line break.
std::string usageText(const Command& command);

// One line per flag, sorted by name, help texts aligned three blanks after the longest
// flag form; no line break after the last line.
std::string flagUsages(const FlagSet& flags);

}  // namespace kelbo::cli

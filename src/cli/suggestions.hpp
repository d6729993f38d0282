#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"

namespace kelbo::cli {

// Edit distance over bytes: each insertion, deletion or substitution costs 1.
std::size_t editDistance(std::string_view a, std::string_view b);

// The listed children of `command`, in the order added, whose lower-cased name is within
// distance 2 of the lower-cased word or begins with it.
std::vector<std::string> suggestionsFor(const Command& command, std::string_view word);

// "\n\nDid you mean this?\n" and a "\t<name>\n" line per suggestion, or "" when none.
std::string suggestionBlock(const Command& command, std::string_view word);

}  // namespace kelbo::cli

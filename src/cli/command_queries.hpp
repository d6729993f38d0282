#pragma once

#include <string>
#include <vector>

#include "cli/command.hpp"

namespace kelbo::cli {

// The names from the root down to `command`, joined by single blanks.
std::string commandPath(const Command& command);

// The parent's path, a blank and the use line, then " [flags]".
std::string useLine(const Command& command);

Command& rootOf(Command& command);

bool hasAction(const Command& command);
bool hasChildren(const Command& command);

// A child that listings and suggestions show: not the layer's `help`, and either runnable or
// a group with listed children of its own.
bool isListed(const Command& command);
bool hasListedChildren(const Command& command);

// The children sorted by name.
std::vector<Command*> sortedChildren(const Command& command);

// The child whose name is exactly `name`, or nullptr.
Command* findChildByName(const Command& command, std::string_view name);

}  // namespace kelbo::cli

#pragma once

#include "cli/command.hpp"

namespace kelbo::cli {

// Adds `help` and the `completion` group (bash, zsh, fish, powershell) to the root, once.
void addBuiltinCommands(Command& root);

}  // namespace kelbo::cli

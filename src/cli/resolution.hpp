#pragma once

#include <optional>

#include "base/error.hpp"
#include "cli/command.hpp"

namespace kelbo::cli {

// The words of `arguments` that are neither flags nor the values of flags that `command`
// knows to take one (an unknown "--name" is taken to have a value); "--" ends the scan.
Arguments commandWords(const Command& command, const Arguments& arguments);

struct Resolution {
  Command* command = nullptr;
  Arguments arguments;  // what is left for the command's flags and positional arguments
};

// Descends from `root` while the first command word names a child exactly; each matched word
// is taken out of the arguments.
Resolution descend(Command& root, const Arguments& arguments);

struct FindResult {
  Resolution resolution;
  std::optional<Error> error;  // a word at the root that names no child
};

// descend(), then the root check: a command word left over at a root that has children
// fails with "unknown command %q for %q" and the suggestion block.
FindResult find(Command& root, const Arguments& arguments);

}  // namespace kelbo::cli

#pragma once

#include "base/result.hpp"
#include "cli/command.hpp"
#include "cli/flag_set.hpp"

namespace kelbo::cli {

// Parses the flags among `arguments` into `flags` and returns the positional arguments, in
// order; every word after "--" is positional. Fails with the flag error messages
// ("unknown flag: --x", "flag needs an argument: --x", "invalid argument ...", ...).
Result<Arguments> parseFlags(FlagSet& flags, const Arguments& arguments);

}  // namespace kelbo::cli

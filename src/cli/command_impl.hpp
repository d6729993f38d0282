#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "cli/flag_set.hpp"

namespace kelbo::cli {

// What a command holds; reached through Command::impl() by the rest of the command layer.
struct Command::Impl {
  std::string use;
  std::string short_help;
  std::string long_help;
  Command* parent = nullptr;
  std::vector<std::unique_ptr<Command>> children;  // in the order added
  std::size_t longest_child_name = 0;
  FlagSet flags;
  std::shared_ptr<bool> help_requested;  // the value of this command's --help / -h
  Action action;
  std::optional<int> exact_args;
  bool rejects_args = false;     // any positional word is an "unknown command"
  bool is_help_command = false;  // the layer's own `help`
  bool is_builtin = false;       // its action belongs to the command layer
  bool builtins_added = false;   // root only: help and completion are in place
  ExecuteOptions io;             // root only: the streams of the current run
};

}  // namespace kelbo::cli

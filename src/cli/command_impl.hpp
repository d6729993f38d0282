#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "cli/flag_set.hpp"

namespace kelbo::cli {

// What a command holds; reached through Command::impl() by the rest of the command layer.
struct Command::Impl {
  // An action as the layer runs it: with the streams of the current run, which the layer's
  // own commands write to.
  using RunAction = std::function<Status(const Arguments& positional, const ExecuteOptions& io)>;

  std::string use;
  std::string short_help;
  std::string long_help;
  Command* parent = nullptr;
  std::vector<std::unique_ptr<Command>> children;  // in the order added
  std::size_t longest_child_name = 0;
  FlagSet flags;
  bool help_requested = false;  // the value of this command's --help / -h
  RunAction action;
  std::optional<int> exact_args;
  bool rejects_args = false;     // any positional word is an "unknown command"
  bool is_help_command = false;  // the layer's own `help`
  bool is_builtin = false;       // its action belongs to the command layer
  bool builtins_added = false;   // root only: help and completion are in place
};

}  // namespace kelbo::cli

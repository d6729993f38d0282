#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kelbo::cli {

using Arguments = std::vector<std::string>;

// The work of a leaf command: receives the positional arguments, returns success or an error
// that the command layer prints.
using Action = std::function<Status(const Arguments& positional)>;

// One node of the command tree. Flags write their values into storage that the caller owns
// and keeps alive as long as the command (usually a shared_ptr captured by the action); each
// execute() puts every default back before it reads the arguments.
class Command {
 public:
  Command(std::string use, std::string short_help, std::string long_help = {});
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  void addStringFlag(std::string name, std::string* value, const std::string& default_value,
                     std::string help);
  void addIntFlag(std::string name, std::int64_t* value, std::int64_t default_value,
                  std::string help);
  void addBoolFlag(std::string name, bool* value, std::string help);
  void addStringListFlag(std::string name, std::vector<std::string>* values, std::string help);
  // The same, shown in help as "--<name> <value_word>".
  void addStringListFlag(std::string name, std::vector<std::string>* values, std::string help,
                         std::string value_word);
  // Takes "300ms", "1.5s", "2m", "1h30m" and the like (see readDuration).
  void addDurationFlag(std::string name, std::chrono::milliseconds* value,
                       std::chrono::milliseconds default_value, std::string help);

  void setAction(Action action);
  void requireExactArgs(int count);

  // Adds a child and returns it.
  Command& addChild(std::unique_ptr<Command> child);

  // The first word of the use line.
  [[nodiscard]] std::string name() const;
  [[nodiscard]] const std::string& use() const;

  struct Impl;
  [[nodiscard]] Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Where the command layer writes; each call is one piece of output.
using Writer = std::function<void(std::string_view text)>;

struct ExecuteOptions {
  Writer out;  // standard output unless set
  Writer err;  // standard error unless set
  // When false, the program's own actions are not run (the layer's built-in commands still
  // are): resolution, flags, help and errors behave as usual and the action counts as success.
  bool run_actions = true;
};

// Runs the tree over the arguments (the program name excluded): resolves the command, parses
// its flags, prints help, usage and the "Error:" lines on the standard streams, and runs the
// action. Returns the error that the entry prints once more before exiting with status 1.
Status execute(Command& root, const Arguments& arguments, const ExecuteOptions& options = {});

}  // namespace kelbo::cli

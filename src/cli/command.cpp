/*
 * Implements a node of the command tree: its flags, its action and its children. Each method that
 * adds a flag writes the default into the caller's variable and registers a Flag whose set and
 * reset closures keep a raw pointer to that variable. Parsed text enters through set, and reset
 * restores the default. The constructor registers --help in the same way, with its storage inside
 * Impl. addChild takes ownership of a node and links it back to its parent, the link that path and
 * root lookups follow.
 */
#include "cli/command.hpp"

#include <algorithm>
#include <string>

#include "cli/command_impl.hpp"
#include "cli/value_readers.hpp"

namespace kelbo::cli {
namespace {

std::function<Status(std::string_view)> booleanSetter(bool* value) {
  return [value](std::string_view text) -> Status {
    KELBO_TRY_ASSIGN(*value, readBoolean(text));
    return success();
  };
}

}  // namespace

Command::Command(std::string use, std::string short_help, std::string long_help)
    : impl_(std::make_unique<Impl>()) {
  // Has to be filled in before the help flag is built below, because that flag's text calls
  // name(), which reads it.
  impl_->use = std::move(use);
  impl_->short_help = std::move(short_help);
  impl_->long_help = std::move(long_help);
  // The pointer stays valid because Impl lives on the heap and is owned by this command until its
  // end.
  bool* requested = &impl_->help_requested;
  impl_->flags.add(Flag{.name = "help",
                        .shorthand = 'h',
                        .kind = FlagKind::kBoolean,
                        .help = "help for " + name(),
                        .default_text = "false",
                        .set = booleanSetter(requested),
                        .reset = [requested] { *requested = false; }});
}

// Defined here, where Impl is a complete type; the header only declares it, and unique_ptr cannot
// delete an incomplete type.
Command::~Command() = default;

// The reset closure keeps its own copy of default_value, since the referenced string may be gone
// when it runs.
void Command::addStringFlag(std::string name, std::string* value, const std::string& default_value,
                            std::string help) {
  *value = default_value;
  impl_->flags.add(Flag{.name = std::move(name),
                        .shorthand = '\0',
                        .kind = FlagKind::kString,
                        .help = std::move(help),
                        .default_text = default_value,
                        .set = [value](std::string_view text) -> Status {
                          // Overwrites, so the last of several occurrences wins.
                          value->assign(text);
                          return success();
                        },
                        .reset = [value, default_value] { *value = default_value; }});
}

void Command::addIntFlag(std::string name, std::int64_t* value, std::int64_t default_value,
                         std::string help) {
  *value = default_value;
  impl_->flags.add(Flag{.name = std::move(name),
                        .shorthand = '\0',
                        .kind = FlagKind::kInteger,
                        .help = std::move(help),
                        .default_text = std::to_string(default_value),
                        .set = [value](std::string_view text) -> Status {
                          KELBO_TRY_ASSIGN(*value, readInteger(text));
                          return success();
                        },
                        .reset = [value, default_value] { *value = default_value; }});
}

void Command::addBoolFlag(std::string name, bool* value, std::string help) {
  *value = false;
  impl_->flags.add(Flag{.name = std::move(name),
                        .shorthand = '\0',
                        .kind = FlagKind::kBoolean,
                        .help = std::move(help),
                        .default_text = "false",
                        .set = booleanSetter(value),
                        .reset = [value] { *value = false; }});
}

void Command::addStringListFlag(std::string name, std::vector<std::string>* values,
                                std::string help) {
  values->clear();
  impl_->flags.add(Flag{.name = std::move(name),
                        .shorthand = '\0',
                        .kind = FlagKind::kStringList,
                        .help = std::move(help),
                        .default_text = "[]",
                        .set = [values](std::string_view text) -> Status {
                          // Appends, so a repeated flag collects its values in the order given.
                          // The text is not split: "a,b" stays one value.
                          values->emplace_back(text);
                          return success();
                        },
                        .reset = [values] { values->clear(); }});
}

void Command::addDurationFlag(std::string name, std::chrono::milliseconds* value,
                              std::chrono::milliseconds default_value, std::string help) {
  *value = default_value;
  impl_->flags.add(Flag{.name = std::move(name),
                        .shorthand = '\0',
                        .kind = FlagKind::kDuration,
                        .help = std::move(help),
                        .default_text = durationText(default_value),
                        .set = [value](std::string_view text) -> Status {
                          Result<std::chrono::milliseconds> parsed = readDuration(text);
                          // Leaves before the assignment, so text that does not parse keeps the
                          // variable as it was.
                          if (!parsed) return std::move(parsed).error();
                          *value = *parsed;
                          return success();
                        },
                        .reset = [value, default_value] { *value = default_value; }});
}

void Command::addStringListFlag(std::string name, std::vector<std::string>* values,
                                std::string help, std::string value_word) {
  // The next call moves name away, so a copy is needed to find the new flag again and give it its
  // value word.
  const std::string flag_name = name;
  addStringListFlag(std::move(name), values, std::move(help));
  impl_->flags.find(flag_name)->value_word = std::move(value_word);
}

void Command::setAction(Action action) {
  // Wraps the action in the two-argument form that Impl stores and drops the streams, which
  // program actions do not receive.
  impl_->action = [action = std::move(action)](const Arguments& positional, const ExecuteOptions&) {
    return action(positional);
  };
}

void Command::requireExactArgs(int count) { impl_->exact_args = count; }

Command& Command::addChild(std::unique_ptr<Command> child) {
  child->impl_->parent = this;
  // Must come before the push_back, which moves child away and leaves it null.
  impl_->longest_child_name = std::max(impl_->longest_child_name, child->name().size());
  impl_->children.push_back(std::move(child));
  // The reference survives later additions: when the vector grows it moves the unique_ptrs, not
  // the commands they own.
  return *impl_->children.back();
}

// Without a blank, find returns npos and substr yields the whole line; "help [command]" yields
// "help".
std::string Command::name() const { return impl_->use.substr(0, impl_->use.find(' ')); }

const std::string& Command::use() const { return impl_->use; }

}  // namespace kelbo::cli

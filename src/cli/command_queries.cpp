/*
 * Answers questions about the command tree without changing it: paths, use lines, the root, and
 * which children to show. Questions about ancestors follow the parent pointers until a node has
 * none. Questions about visibility go downwards, with isListed and hasListedChildren calling each
 * other through nested groups.
 */
#include "cli/command_queries.hpp"

#include <algorithm>

#include "cli/command_impl.hpp"

namespace kelbo::cli {

std::string commandPath(const Command& command) {
  const Command* parent = command.impl().parent;
  return parent == nullptr ? command.name() : commandPath(*parent) + " " + command.name();
}

std::string useLine(const Command& command) {
  const Command* parent = command.impl().parent;
  std::string line = parent == nullptr ? command.use() : commandPath(*parent) + " " + command.use();
  // A use line that places "[flags]" itself does not get it twice.
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

Command& rootOf(Command& command) {
  Command* current = &command;
  while (current->impl().parent != nullptr) current = current->impl().parent;
  return *current;
}

bool hasAction(const Command& command) { return static_cast<bool>(command.impl().action); }

bool hasChildren(const Command& command) { return !command.impl().children.empty(); }

bool isListed(const Command& command) {
  if (command.impl().is_help_command) return false;
  return hasAction(command) || hasListedChildren(command);
}

bool hasListedChildren(const Command& command) {
  const auto& children = command.impl().children;
  // An empty list gives false, which ends the recursion and hides a group that has neither an
  // action nor a listed child.
  return std::any_of(children.begin(), children.end(),
                     [](const auto& child) { return isListed(*child); });
}

std::vector<Command*> sortedChildren(const Command& command) {
  std::vector<Command*> children;
  for (const auto& child : command.impl().children) children.push_back(child.get());
  // Stable, so children with equal names keep the order in which they were added.
  std::stable_sort(children.begin(), children.end(),
                   [](const Command* a, const Command* b) { return a->name() < b->name(); });
  return children;
}

Command* findChildByName(const Command& command, std::string_view name) {
  for (const auto& child : command.impl().children) {
    if (child->name() == name) return child.get();
  }
  return nullptr;
}

}  // namespace kelbo::cli

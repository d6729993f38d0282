#pragma once

#include <string>
#include <vector>

#include "cli/command.hpp"

namespace kelbo::docs {

// What every page's title line carries besides the command.
struct ManualInfo {
  std::string version;  // "kelbo 0.1.0"
  std::string date;     // "2025-01-31"
};

struct ManPage {
  std::string name;  // the command path joined by hyphens: "kelbo-agent-wakeup"
  std::string text;  // man(7) source of section 1
};

// One page for each command that help lists (the root, groups, `help`, `completion` and its
// shells), root first, children in the order help lists them. The tree must be complete: built
// by the application and with the command layer's own commands added.
std::vector<ManPage> manPages(const cli::Command& root, const ManualInfo& info);

}  // namespace kelbo::docs

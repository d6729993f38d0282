#pragma once

#include <string>
#include <vector>

namespace kelbo::cli {

// A shell for which the program writes a completion script. The scripts call the program
// back as `<program> __complete <words before the cursor> <word at the cursor>` (or
// `__completeNoDesc`) and read its answer (see completion_request.hpp).
struct CompletionShell {
  std::string name;
  // How to load the script now and in every new shell: the shell command's long help.
  std::string (*loading_instructions)(const std::string& program);
  std::string (*script)(const std::string& program, bool descriptions);
};

// bash, zsh, fish and powershell, in that order.
const std::vector<CompletionShell>& completionShells();

}  // namespace kelbo::cli

/*
 * Runs the command tree on the arguments after the program name; a failed status is printed to
 * standard error and exits with 1.
 */
#include <string>
#include <vector>

#include "app/command_tree.hpp"
#include "cli/command.hpp"
#include "platform/console.hpp"

int main(int argc, char** argv) {
  const kelbo::cli::Arguments arguments(argv + 1, argv + argc);
  auto root = kelbo::app::buildCommandTree();
  const kelbo::Status status = kelbo::cli::execute(*root, arguments);
  if (!status) {
    kelbo::platform::writeStderr(status.error().message() + "\n");
    return 1;
  }
  return 0;
}

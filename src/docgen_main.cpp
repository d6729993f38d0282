// Build-time generator: writes one manual page per command of the tree into a directory, so
// the pages are made from the same definitions as the help texts.

#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/command_tree.hpp"
#include "cli/builtin_commands.hpp"
#include "docs/man_pages.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: kelbo_docgen <output-directory> <version> <date>\n";
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  auto root = kelbo::app::buildCommandTree();
  kelbo::cli::addBuiltinCommands(*root);
  const kelbo::docs::ManualInfo info{.version = std::string("kelbo ") + argv[2], .date = argv[3]};
  for (const kelbo::docs::ManPage& page : kelbo::docs::manPages(*root, info)) {
    const std::filesystem::path file = directory / (page.name + ".1");
    std::ofstream out(file, std::ios::binary);
    out << page.text;
    if (!out.flush()) {
      std::cerr << "kelbo_docgen: cannot write " << file.string() << "\n";
      return 1;
    }
  }
  return 0;
}

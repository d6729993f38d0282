#include <string>
#include <string_view>
#include <vector>

#include "app/command_tree.hpp"
#include "cli/command.hpp"
#include "net/child_http_client.hpp"
#include "platform/console.hpp"

int main(int argc, char** argv) {
  // Started again by itself to make one HTTP exchange (see makeChildProcessHttpClient).
  if (argc > 0 && std::string_view(argv[0]) == kelbo::net::kHttpExchangeChildName) {
    return kelbo::net::runHttpExchangeChild();
  }
  const kelbo::cli::Arguments arguments(argv + 1, argv + argc);
  auto root = kelbo::app::buildCommandTree();
  const kelbo::Status status = kelbo::cli::execute(*root, arguments);
  if (!status) {
    kelbo::platform::writeStderr(status.error().message() + "\n");
    return 1;
  }
  return 0;
}

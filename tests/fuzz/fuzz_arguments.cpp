// Feeds argument lists through the real command tree: resolution, flag parsing, help, usage,
// errors and completion requests, with the program's own actions switched off.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/command_tree.hpp"
#include "cli/command.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // NUL separates the words, as it does in a real argument vector.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  kelbo::cli::Arguments arguments;
  std::size_t start = 0;
  while (start <= input.size() && arguments.size() < 64) {
    std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    arguments.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  if (input.empty()) arguments.clear();

  // One tree for every input: execute() puts each flag's default back before it reads.
  static const auto root = kelbo::app::buildCommandTree();
  std::size_t written = 0;
  const auto discard = [&written](std::string_view text) { written += text.size(); };
  const kelbo::Status status =
      kelbo::cli::execute(*root, arguments, {discard, discard, /*run_actions=*/false});
  if (!status && status.error().message().empty()) __builtin_trap();
  return 0;
}

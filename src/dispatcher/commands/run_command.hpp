#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.hpp"

namespace kelbo::dispatcher {

struct RunOptions {
  std::string repo;
  std::string relay;
  std::int64_t port = 18081;
  std::vector<std::string> slots;  // every --slot value, in command-line order
  std::string forgejo_url;
  std::string forgejo_token;
};

// `dispatcher run`: the long-running dispatcher service.
std::unique_ptr<cli::Command> makeRunCommand();

}  // namespace kelbo::dispatcher

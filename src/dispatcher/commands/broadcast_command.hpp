#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/command.hpp"

namespace kelbo::dispatcher {

struct BroadcastOptions {
  std::int64_t dispatcher_port = 18081;
  std::string message;
  std::string event;
};

// `dispatcher broadcast`: posts a broadcast request to the local dispatcher.
std::unique_ptr<cli::Command> makeBroadcastCommand();

}  // namespace kelbo::dispatcher

#pragma once

#include <memory>
#include <string>

#include "cli/command.hpp"

namespace kelbo::agent {

struct DoneOptions {
  std::string slot;
  std::string dispatcher_url;
};

// `agent done`: tells the dispatcher that this slot is free.
std::unique_ptr<cli::Command> makeDoneCommand();

}  // namespace kelbo::agent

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
  // Durable state and its upkeep.
  std::string state_path;  // empty: state lives in memory only
  std::int64_t history_days = 30;
  std::int64_t slot_retry_after = 30;  // seconds
};

// `dispatcher run`: the long-running dispatcher service.
std::unique_ptr<cli::Command> makeRunCommand();

}  // namespace kelbo::dispatcher

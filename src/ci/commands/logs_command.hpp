#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/command.hpp"

namespace kelbo::ci {

struct LogsOptions {
  std::string host;
  std::string repo;
  std::string namespace_name;  // --namespace
  std::string deployment;
  std::string container;
  std::string log_prefix;
  std::int64_t pr = 0;
  std::string branch;
  std::int64_t run = 0;
  std::int64_t task = 0;
  bool logs = false;
};

// `ci logs`: lists runs or tasks, or prints task logs.
std::unique_ptr<cli::Command> makeLogsCommand();

}  // namespace kelbo::ci

#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace kelbo::ci {

// What to show and where the logs are kept; the flags of `ci logs`.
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

// The work of `ci logs`: one task's log (--task N --logs), the tasks or all logs of a run
// (--run N [--logs]), or the runs of a pull request or branch (main by default). Tables and
// logs go to standard output. When some logs of a run cannot be fetched, the others are still
// printed and the command fails with "fetching logs: F of N task logs failed".
Status runCiLogs(const LogsOptions& options);

}  // namespace kelbo::ci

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
  bool json = false;             // listings as one JSON array in place of the tables
  bool failed = false;           // with --run N --logs: only the tasks whose status is failure
  std::int64_t tail = 0;         // with --logs: only the last lines of each log (0: all of it)
  std::string from = "kubectl";  // with --logs: kubectl (the pod's files) or api (Forgejo 16)
};

// The work of `ci logs`: one task's log (--task N --logs), the tasks or all logs of a run
// (--run N [--logs]), or the runs of a pull request or branch (main by default). Tables and
// logs go to standard output. When some logs of a run cannot be fetched, the others are still
// printed and the command fails with "fetching logs: F of N task logs failed".
// With json, the listings are printed as JSON arrays and nothing else.
Status runCiLogs(const LogsOptions& options);

}  // namespace kelbo::ci

#pragma once

#include "base/result.hpp"
#include "ci/commands/logs_command.hpp"

namespace kelbo::ci {

// The work of `ci logs`: one task's log (--task N --logs), the tasks or all logs of a run
// (--run N [--logs]), or the runs of a pull request or branch (main by default). Tables and
// logs go to standard output. When some logs of a run cannot be fetched, the others are still
// printed and the command fails with "fetching logs: F of N task logs failed".
Status runCiLogs(const LogsOptions& options);

}  // namespace kelbo::ci

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/process.hpp"

namespace kelbo::ci {

// "<repo>/<xx>/<id>.log.zst", where xx is id % 256 in lower-case hex of at least two digits;
// a negative id keeps its sign: -5 gives "<repo>/-5/-5.log.zst".
std::string logFilePath(std::string_view repo, std::int64_t task_id);

// Where the Forgejo pod keeps its Actions logs.
struct LogStorage {
  std::string namespace_name;
  std::string deployment;
  std::string container;
  std::string log_prefix;
};

// Streams a task's log to `out`: `kubectl exec … -- cat <path>` reads the compressed file out of
// the pod (its diagnostics go straight to our standard error) and feeds `zstd -d` (whose
// diagnostics are dropped) while it arrives, and the log's bytes reach `out` unchanged as zstd
// produces them. Fails with "kubectl exec cat <path>: <cause>" or "zstd decompress: <cause>",
// or the sink's own error, after whatever was already written.
Status fetchTaskLogs(platform::ProcessRunner& runner, const LogStorage& storage,
                     std::string_view repo, std::int64_t task_id, platform::OutputSink& out);

}  // namespace kelbo::ci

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

// Reads a task's compressed log out of the pod with `kubectl exec … -- cat <path>` (its
// diagnostics go straight to our standard error) and decompresses it with `zstd -d`
// (whose diagnostics are dropped). Returns the log's bytes unchanged. Fails with "kubectl exec cat
// <path>: <cause>" or "zstd decompress: <cause>".
Result<platform::ByteBuffer> fetchTaskLogs(platform::ProcessRunner& runner,
                                           const LogStorage& storage, std::string_view repo,
                                           std::int64_t task_id);

}  // namespace kelbo::ci

#pragma once

#include <chrono>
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

// How long kubectl may write nothing before it is killed: 120 s, unless the environment
// variable KELBO_KUBECTL_SILENCE_TIMEOUT (whole seconds, above 0; meant for tests) says
// otherwise.
std::chrono::milliseconds kubectlSilenceLimit();

// Streams a task's log to `out`: `kubectl exec … -- cat <path>` reads the compressed file out of
// the pod (its diagnostics go straight to our standard error) and feeds `zstd -d` while it
// arrives, and the log's bytes reach `out` unchanged as zstd produces them. Fails with
// "kubectl exec cat <path>: <cause>" (a kubectl silent for `kubectl_silence` is killed:
// "kubectl wrote nothing for 120s, killed") or "zstd decompress: <cause>: <zstd's own words>",
// or the sink's own error, after whatever was already written.
Status fetchTaskLogs(platform::ProcessRunner& runner, const LogStorage& storage,
                     std::string_view repo, std::int64_t task_id, platform::OutputSink& out,
                     std::chrono::milliseconds kubectl_silence = kubectlSilenceLimit());

}  // namespace kelbo::ci

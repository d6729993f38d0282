#include "ci/task_logs.hpp"

#include <cstdio>

#include "base/text.hpp"

namespace kelbo::ci {

std::string logFilePath(std::string_view repo, std::int64_t task_id) {
  const std::int64_t remainder = task_id % 256;  // keeps the sign of a negative id
  char directory[8];
  if (remainder < 0) {
    std::snprintf(directory, sizeof directory, "-%x", static_cast<unsigned>(-remainder));
  } else {
    std::snprintf(directory, sizeof directory, "%02x", static_cast<unsigned>(remainder));
  }
  return concat(repo, "/", directory, "/", task_id, ".log.zst");
}

Result<platform::ByteBuffer> fetchTaskLogs(platform::ProcessRunner& runner,
                                           const LogStorage& storage, std::string_view repo,
                                           std::int64_t task_id) {
  const std::string path = storage.log_prefix + "/" + logFilePath(repo, task_id);
  Result<platform::ProcessOutput> compressed =
      runner.run({{"kubectl", "exec", "-n", storage.namespace_name,
                   "deployment/" + storage.deployment, "-c", storage.container, "--", "cat", path},
                  {},
                  platform::ChildStderr::kInherit});
  if (!compressed) return wrapError("kubectl exec cat " + path, compressed.error());

  Result<platform::ProcessOutput> log = runner.run({{"zstd", "-d", "--stdout", "-"},
                                                    compressed->stdout_bytes.view(),
                                                    platform::ChildStderr::kCollect});
  if (!log) return wrapError("zstd decompress", log.error());
  return std::move(log->stdout_bytes);
}

}  // namespace kelbo::ci

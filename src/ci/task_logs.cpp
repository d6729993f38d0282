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

Status fetchTaskLogs(platform::ProcessRunner& runner, const LogStorage& storage,
                     std::string_view repo, std::int64_t task_id, platform::OutputSink& out) {
  const std::string path = storage.log_prefix + "/" + logFilePath(repo, task_id);
  const platform::PipelineRequest request{
      {{"kubectl", "exec", "-n", storage.namespace_name, "deployment/" + storage.deployment, "-c",
        storage.container, "--", "cat", path},
       platform::ChildStderr::kInherit},
      {{"zstd", "-d", "--stdout", "-"}, platform::ChildStderr::kDiscard}};
  auto failure = runner.runPipeline(request, out);
  if (!failure) return success();
  switch (failure->stage) {
    case platform::PipelineStage::kProducer:
      return wrapError("kubectl exec cat " + path, failure->error);
    case platform::PipelineStage::kConsumer:
      return wrapError("zstd decompress", failure->error);
    case platform::PipelineStage::kOutput:
      break;
  }
  return std::move(failure->error);
}

}  // namespace kelbo::ci

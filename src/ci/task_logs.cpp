/*
 * Finds a task's compressed log in the pod and streams it out decompressed. The repository and
 * task id give the path under the storage prefix, and kubectl and zstd then run as the two ends of
 * one pipeline. A failure is labelled according to the stage that caused it.
 */
#include "ci/task_logs.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "base/text.hpp"

namespace kelbo::ci {

std::string logFilePath(std::string_view repo, std::int64_t task_id) {
  const std::int64_t remainder = task_id % 256;  // keeps the sign of a negative id
  char directory[8];
  // %x takes an unsigned value, so the minus sign is written by hand and the magnitude converted.
  // That is at most 255, so "-ff" with its terminator fits the buffer. Id 300 leaves 44 and gives
  // "2c/300.log.zst".
  if (remainder < 0) {
    std::snprintf(directory, sizeof directory, "-%x", static_cast<unsigned>(-remainder));
  } else {
    std::snprintf(directory, sizeof directory, "%02x", static_cast<unsigned>(remainder));
  }
  return concat(repo, "/", directory, "/", task_id, ".log.zst");
}

std::chrono::milliseconds kubectlSilenceLimit() {
  constexpr std::chrono::seconds kDefault{120};
  const char* value = std::getenv("KELBO_KUBECTL_SILENCE_TIMEOUT");
  if (value == nullptr) return kDefault;
  const std::string_view text(value);
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole text must be a number: "30s" stops before the end, and an overflowing value sets
  // error. These, an empty value, 0 and negative numbers all fall back to the default rather than
  // failing.
  if (error != std::errc() || end != text.data() + text.size() || seconds <= 0) return kDefault;
  return std::chrono::seconds(seconds);
}

Status fetchTaskLogs(platform::ProcessRunner& runner, const LogStorage& storage,
                     std::string_view repo, std::int64_t task_id, platform::OutputSink& out,
                     std::chrono::milliseconds kubectl_silence) {
  const std::string path = storage.log_prefix + "/" + logFilePath(repo, task_id);
  const platform::PipelineRequest request{
      {{"kubectl", "exec", "-n", storage.namespace_name, "deployment/" + storage.deployment, "-c",
        storage.container, "--", "cat", path},
       platform::ChildStderr::kInherit},
      {{"zstd", "-d", "--stdout", "-"}, platform::ChildStderr::kCollect},
      kubectl_silence};
  auto failure = runner.runPipeline(request, out);
  if (!failure) return success();
  switch (failure->stage) {
    case platform::PipelineStage::kProducer:
      return wrapError("kubectl exec cat " + path, failure->error);
    case platform::PipelineStage::kConsumer:
      return wrapError("zstd decompress", failure->error);
    case platform::PipelineStage::kOutput:
      // An error of the output sink belongs to neither command, so it leaves the switch and is
      // returned without a prefix.
      break;
  }
  return std::move(failure->error);
}

}  // namespace kelbo::ci

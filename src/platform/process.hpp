#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/output_sink.hpp"

namespace kelbo::platform {

enum class ChildStderr {
  kInherit,  // the child writes straight to our own standard error
  kCollect,  // gathered into ProcessOutput::stderr_text
  kDiscard,  // thrown away unread
};

struct ProcessRequest {
  // argv[0] is looked up through PATH.
  std::vector<std::string> argv;
  // Fed to the child's standard input, which is then closed; empty means an empty input.
  std::string_view stdin_data;
  ChildStderr stderr_mode = ChildStderr::kInherit;
};

struct ProcessOutput {
  std::string stdout_text;
  std::string stderr_text;  // empty unless collected
  // Non-zero exit statuses and deaths by signal are errors of run(), so a returned output
  // always belongs to a child that exited with status 0.
};

struct PipelineCommand {
  std::vector<std::string> argv;  // argv[0] is looked up through PATH
  // kCollect keeps the first few KiB, which a failure of this command then quotes.
  ChildStderr stderr_mode = ChildStderr::kInherit;
};

// `producer | consumer`: the producer starts with an empty standard input and its output
// flows through us into the consumer's; the consumer's output goes to an OutputSink.
struct PipelineRequest {
  PipelineRequest(PipelineCommand producer_command, PipelineCommand consumer_command,
                  std::optional<std::chrono::milliseconds> producer_silence = std::nullopt)
      : producer(std::move(producer_command)),
        consumer(std::move(consumer_command)),
        producer_silence_limit(producer_silence) {}

  PipelineCommand producer;
  PipelineCommand consumer;
  // A producer that writes nothing for this long while we wait for it is killed (SIGKILL),
  // and the producer's failure reads "<argv[0]> wrote nothing for <time>, killed". Time spent
  // waiting for the consumer or the sink does not count. Unset: no limit.
  std::optional<std::chrono::milliseconds> producer_silence_limit;
};

enum class PipelineStage { kProducer, kConsumer, kOutput };

// What made a pipeline fail, and where. A producer killed by the broken pipe a failed
// consumer left behind is not blamed: the consumer's failure is the cause.
struct PipelineFailure {
  PipelineStage stage;
  Error error;
};

// Runs external programs to completion. Fails with "exit status N", "killed by signal N" or
// a start-up failure such as `cannot run "zstd": executable not found in PATH`; whatever a
// failed child wrote to a collected stream is discarded with it, except in a pipeline, where
// a failed command's collected standard error follows: "exit status 1: <its words>".
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual Result<ProcessOutput> run(const ProcessRequest& request) = 0;

  // Runs both commands at once and hands the consumer's output to `sink` while it arrives,
  // through a buffer of bounded size (or, when the sink offers a pass-through descriptor, by
  // making that the consumer's standard output), so the data is never held whole. Whatever
  // was written before a failure stays written. The failures read as for run(); an output
  // that the consumer could not write to because its reader left reads
  // "writing output: Broken pipe".
  virtual std::optional<PipelineFailure> runPipeline(const PipelineRequest& request,
                                                     OutputSink& sink) = 0;
};

// The real runner: posix_spawnp and a poll loop over non-blocking pipes, so a child that
// writes much more than a pipe holds, or stops reading its input early, never stalls us,
// and its early exit never kills us with SIGPIPE.
std::unique_ptr<ProcessRunner> makeProcessRunner();

}  // namespace kelbo::platform

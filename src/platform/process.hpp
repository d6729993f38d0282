#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/byte_buffer.hpp"

namespace kelbo::platform {

enum class ChildStderr {
  kInherit,  // the child writes straight to our own standard error
  kCollect,  // gathered into ProcessOutput::stderr_text
};

struct ProcessRequest {
  // argv[0] is looked up through PATH.
  std::vector<std::string> argv;
  // Fed to the child's standard input, which is then closed; empty means an empty input.
  std::string_view stdin_data;
  ChildStderr stderr_mode = ChildStderr::kInherit;
};

struct ProcessOutput {
  ByteBuffer stdout_bytes;
  std::string stderr_text;  // empty unless collected
  // Non-zero exit statuses and deaths by signal are errors of run(), so a returned output
  // always belongs to a child that exited with status 0.
};

// Runs external programs to completion. Fails with "exit status N", "killed by signal N" or
// a start-up failure such as `cannot run "zstd": executable not found in PATH`; whatever a
// failed child wrote to a collected stream is discarded with it.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual Result<ProcessOutput> run(const ProcessRequest& request) = 0;
};

// The real runner: posix_spawnp and a poll loop over non-blocking pipes, so a child that
// writes much more than a pipe holds, or stops reading its input early, never stalls us,
// and its early exit never kills us with SIGPIPE.
std::unique_ptr<ProcessRunner> makeProcessRunner();

}  // namespace kelbo::platform

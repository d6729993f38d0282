#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ci/task_logs.hpp"
#include "platform/output_sink.hpp"
#include "platform/process.hpp"

namespace kelbo::ci {

// Keeps only the last `lines` lines of a stream (a last line without a line break counts)
// and hands them to `next` on finish(). Memory is bounded by those lines, not the stream.
class TailSink final : public platform::OutputSink {
 public:
  TailSink(std::size_t lines, platform::OutputSink& next);

  Status write(std::string_view bytes) override;
  // Writes the kept lines, oldest first.
  Status finish();

 private:
  // The line being filled.
  std::string& current() { return ring_[(first_ + count_) % ring_.size()]; }
  void completeLine();

  std::size_t lines_;
  platform::OutputSink& next_;
  // Complete lines, oldest at first_, then the line being filled; strings keep their capacity
  // as the ring wraps, so a long log costs no allocation per line.
  std::vector<std::string> ring_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;  // complete lines held
};

// Runs fetch into `out`, or with tail_lines above 0 into a TailSink in front of it. What was kept
// is written also when fetch breaks off part-way; fetch's failure comes first.
Status withTail(std::int64_t tail_lines, platform::OutputSink& out,
                const std::function<Status(platform::OutputSink&)>& fetch);

// Streams a task's log to `out` (see fetchTaskLogs); with tail_lines above 0 only its last
// lines. What was kept is written also when the log breaks off part-way.
Status streamTaskLog(platform::ProcessRunner& runner, const LogStorage& storage,
                     std::string_view repo, std::int64_t task_id, std::int64_t tail_lines,
                     platform::OutputSink& out);

}  // namespace kelbo::ci

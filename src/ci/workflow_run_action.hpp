#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "ci/task_logs.hpp"

namespace kelbo::ci {

// The flags of `ci workflow run`.
struct WorkflowRunOptions {
  std::string host;
  std::string repo;
  std::string ref;
  std::vector<std::string> inputs;  // "key=value" as given
  bool watch = false;
  std::chrono::milliseconds interval{std::chrono::seconds(5)};
  std::chrono::milliseconds timeout{std::chrono::hours(1)};
  bool logs_on_failure = false;
  LogStorage storage;  // where the logs of failed tasks are read with logs_on_failure
};

// "key=value" pairs split at their first "="; fails for a pair without "=" or with an empty key.
Result<std::vector<std::pair<std::string, std::string>>> parseInputs(
    const std::vector<std::string>& inputs);

// Dispatches the workflow and prints "Dispatched <file> on ref <quoted ref>". With watch, also
// finds the run it started, prints "run #<number>: <url>" and follows it as `ci watch` does.
Status runWorkflow(const WorkflowRunOptions& options, const std::string& workflow_file);

}  // namespace kelbo::ci

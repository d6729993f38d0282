#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "forgejo/forgejo_client.hpp"
#include "forgejo/forgejo_records.hpp"

// Finding the run that a workflow dispatch started, for servers that do not name it in their
// answer.
namespace kelbo::ci {

// The id of the repository's newest run, 0 when it has none: runs with a higher id are newer.
Result<std::int64_t> newestRunId(const forgejo::forgejoClient& client);

// Waits up to `wait` for the newest workflow_dispatch run of workflow_file on ref whose id is
// above after_id; fails with "no run of <file> on ref <ref> appeared within <wait>".
Result<forgejo::workflowRun> awaitDispatchedRun(const forgejo::forgejoClient& client,
                                                std::string_view workflow_file,
                                                std::string_view ref, std::int64_t after_id,
                                                std::chrono::milliseconds wait);

}  // namespace kelbo::ci

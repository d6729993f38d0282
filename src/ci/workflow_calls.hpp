#pragma once

#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "forgejo/forgejo_client.hpp"
#include "forgejo/forgejo_records.hpp"

namespace kelbo::ci {

// Every entry of the repository's .forgejo/workflows directory, in the server's order.
Result<std::vector<forgejo::workflowFile>> listWorkflows(const forgejo::forgejoClient& client);

// Starts a workflow_dispatch run of workflow_file (inserted into the address as typed) on
// ref. Any status below 400 is success; otherwise fails with "HTTP <status>: <body>".
Status dispatchWorkflow(const forgejo::forgejoClient& client, std::string_view workflow_file,
                        std::string_view ref);

}  // namespace kelbo::ci

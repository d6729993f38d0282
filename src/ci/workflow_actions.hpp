#pragma once

#include <string>

#include "base/result.hpp"
#include "ci/commands/workflow_list_command.hpp"
#include "ci/commands/workflow_run_command.hpp"

namespace kelbo::ci {

// The work of `ci workflow list`: the FILE/PATH table, or "no workflows found".
Status runCiWorkflowList(const WorkflowListOptions& options);

// The work of `ci workflow run <workflow-file>`: dispatches and confirms on standard output.
Status runCiWorkflowRun(const WorkflowRunOptions& options, const std::string& workflow_file);

}  // namespace kelbo::ci

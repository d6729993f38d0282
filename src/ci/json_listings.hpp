#pragma once

#include <string>
#include <vector>

#include "forgejo/forgejo_records.hpp"

// The listings of the CI commands as one compact JSON array each, followed by a line break,
// for programs that would otherwise parse the tables.
namespace kelbo::ci {

// number, id, title, status, event, ref, prettyref, sha, created, url.
std::string formatRunsJson(const std::vector<forgejo::workflowRun>& runs);

// id, name, status, run_number, head_branch, title, created, updated.
std::string formatTasksJson(const std::vector<forgejo::ciTask>& tasks);

// name, path.
std::string formatWorkflowsJson(const std::vector<forgejo::workflowFile>& files);

}  // namespace kelbo::ci

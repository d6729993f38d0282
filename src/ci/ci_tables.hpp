#pragma once

#include <string>
#include <vector>

#include "forgejo/forgejo_records.hpp"

// The plain-text tables of the CI commands. format* build the text, print* write it to
// standard output in one piece.
namespace kelbo::ci {

// INDEX, STATUS, REF, EVENT, TITLE; refs beyond 14 bytes and titles beyond 40 bytes are
// shortened with "…".
std::string formatRuns(const std::vector<forgejo::workflowRun>& runs);
void printRuns(const std::vector<forgejo::workflowRun>& runs);

// TASK_ID, STATUS, NAME; nothing is shortened.
std::string formatTaskList(const std::vector<forgejo::ciTask>& tasks);
void printTaskList(const std::vector<forgejo::ciTask>& tasks);

// FILE, PATH.
std::string formatWorkflows(const std::vector<forgejo::workflowFile>& files);
void printWorkflows(const std::vector<forgejo::workflowFile>& files);

}  // namespace kelbo::ci

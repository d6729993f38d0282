#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/reader.hpp"

// The Forgejo API replies that the CI tools read. Keys not bound here are ignored, absent keys
// leave a field empty, and a value of the wrong JSON kind fails the whole decode.
namespace kelbo::forgejo {

// One Actions run.
struct workflowRun {
  std::int64_t ID = 0;
  std::int64_t IndexInRepo = 0;  // the run number users see and pass as --run
  std::string PrettyRef;         // "#<number>" for a pull request's run
  std::string Title;
  std::string Status;
  std::string Event;
  std::string HTMLURL;  // the run's page
  std::string Ref;      // full ref, "refs/heads/<branch>"
  std::string CommitSHA;
  std::string Created;     // RFC 3339, as the server writes it
  std::string WorkflowID;  // the workflow's file name
};

// One task (job) of a run.
struct ciTask {
  std::int64_t ID = 0;  // names the task's log file
  std::string Name;
  std::int64_t RunNumber = 0;  // the IndexInRepo of the task's run
  std::string HeadBranch;
  std::string Status;
  std::string DisplayTitle;
  std::string Created;  // RFC 3339, as the server writes it
  std::string Updated;
};

struct prHead {
  std::string Ref;
};

struct prResponse {
  prHead Head;
};

// One entry of a directory listing.
struct workflowFile {
  std::string Name;
  std::string Path;
};

// What a dispatch that asked for "return_run_info" learns of the run it started.
struct DispatchedRun {
  std::int64_t ID = 0;
  std::int64_t RunNumber = 0;
};

// The runs and tasks listings both wrap their array under "workflow_runs".
struct runListReply {
  std::vector<workflowRun> Runs;
};

struct taskListReply {
  std::vector<ciTask> Tasks;
};

void describeFields(json::Fields& fields, workflowRun& run);
void describeFields(json::Fields& fields, ciTask& task);
void describeFields(json::Fields& fields, prHead& head);
void describeFields(json::Fields& fields, prResponse& pr);
void describeFields(json::Fields& fields, workflowFile& file);
void describeFields(json::Fields& fields, DispatchedRun& run);

// The account behind a token, and a user's permission on a repository.
struct AccountReply {
  std::string Login;
};

struct PermissionReply {
  std::string Permission;  // none, read, write, admin or owner
};

void describeFields(json::Fields& fields, runListReply& list);
void describeFields(json::Fields& fields, taskListReply& list);
void describeFields(json::Fields& fields, AccountReply& account);
void describeFields(json::Fields& fields, PermissionReply& permission);

}  // namespace kelbo::forgejo

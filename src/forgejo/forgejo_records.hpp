#pragma once

#include <cstdint>
#include <optional>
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
  std::string Event;         // empty for runs no webhook event started (dispatch, schedule)
  std::string TriggerEvent;  // what started the run, also for those
  std::string EventPayload;  // the triggering event as a JSON text
  std::string HTMLURL;       // the run's page
  std::string CommitSHA;
  std::string Created;     // RFC 3339, as the server writes it
  std::string WorkflowID;  // the workflow's file name
};

// The event shown for a run: its webhook event, or what triggered it where there was none.
const std::string& shownEvent(const workflowRun& run);

// The full ref the run was started for, as its event recorded it ("refs/heads/main"); nullopt
// when the event names none (a pull request's) or the payload cannot be read.
std::optional<std::string> payloadRef(const workflowRun& run);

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
  std::int64_t JobID = 0;  // where known (a run's jobs list): the job the task ran, for its log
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

// The runs and tasks listings both wrap their array under "workflow_runs"; total_count counts
// every match, not only the page.
struct runListReply {
  std::vector<workflowRun> Runs;
  std::int64_t TotalCount = 0;
};

struct taskListReply {
  std::vector<ciTask> Tasks;
  std::int64_t TotalCount = 0;
};

// One job of a run, as the server lists a run's jobs; TaskID names its latest attempt's task
// (0 before a runner took it).
struct RunJob {
  std::int64_t ID = 0;
  std::string Name;
  std::int64_t TaskID = 0;
  std::string Status;
};

// One artifact of a run.
struct RunArtifact {
  std::int64_t ID = 0;
  std::string Name;
  std::int64_t SizeInBytes = 0;
  bool Expired = false;
  std::string Created;
  std::string ExpiresAt;
};

void describeFields(json::Fields& fields, workflowRun& run);
void describeFields(json::Fields& fields, ciTask& task);
void describeFields(json::Fields& fields, prHead& head);
void describeFields(json::Fields& fields, prResponse& pr);
void describeFields(json::Fields& fields, workflowFile& file);
void describeFields(json::Fields& fields, DispatchedRun& run);
void describeFields(json::Fields& fields, RunJob& job);
void describeFields(json::Fields& fields, RunArtifact& artifact);

// The account behind a token, and a user's permission on a repository.
struct AccountReply {
  std::string Login;
};

struct PermissionReply {
  std::string Permission;  // none, read, write, admin or owner
};

// A comment as Forgejo answers for one it created or edited.
struct CommentReply {
  std::int64_t ID = 0;
};

void describeFields(json::Fields& fields, runListReply& list);
void describeFields(json::Fields& fields, taskListReply& list);
void describeFields(json::Fields& fields, AccountReply& account);
void describeFields(json::Fields& fields, PermissionReply& permission);
void describeFields(json::Fields& fields, CommentReply& comment);

}  // namespace kelbo::forgejo

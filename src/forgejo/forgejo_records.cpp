/*
 * Binds JSON keys of the Forgejo API's replies to the members of the record structs, one
 * describeFields overload per record, the argument's type choosing which applies. A nested object
 * or an array relies on the overload of its own record type, so a listing's entries follow the
 * same bindings as a single record. Two helpers then work on a run that is already decoded: one
 * picks the event to show, the other decodes the event payload, itself JSON text, a second time.
 */
#include "forgejo/forgejo_records.hpp"

#include <utility>

namespace kelbo::forgejo {
namespace {

struct PayloadRef {
  std::string Ref;
};

void describeFields(json::Fields& fields, PayloadRef& payload) {
  fields.string("ref", payload.Ref);
}

}  // namespace

// Returns a reference into run, so the result must not outlive it. With Event empty and
// TriggerEvent "schedule" it gives "schedule".
const std::string& shownEvent(const workflowRun& run) {
  return run.Event.empty() ? run.TriggerEvent : run.Event;
}

std::optional<std::string> payloadRef(const workflowRun& run) {
  PayloadRef payload;
  // The payload is tested for emptiness before it is decoded. A payload without a "ref" key still
  // decodes and leaves Ref empty, hence the last test: {"ref":"refs/heads/main"} gives the ref, {}
  // gives nullopt.
  if (run.EventPayload.empty() || !json::decode(run.EventPayload, payload) || payload.Ref.empty()) {
    return std::nullopt;
  }
  return std::move(payload.Ref);
}

void describeFields(json::Fields& fields, workflowRun& run) {
  fields.integer("id", run.ID);
  fields.integer("index_in_repo", run.IndexInRepo);
  fields.string("prettyref", run.PrettyRef);
  fields.string("title", run.Title);
  fields.string("status", run.Status);
  fields.string("event", run.Event);
  fields.string("trigger_event", run.TriggerEvent);
  fields.string("event_payload", run.EventPayload);
  fields.string("html_url", run.HTMLURL);
  fields.string("commit_sha", run.CommitSHA);
  fields.string("created", run.Created);
  fields.string("workflow_id", run.WorkflowID);
}

// JobID has no key here, so a task decoded from this reply keeps JobID 0 until other code sets it.
void describeFields(json::Fields& fields, ciTask& task) {
  fields.integer("id", task.ID);
  fields.string("name", task.Name);
  fields.integer("run_number", task.RunNumber);
  fields.string("head_branch", task.HeadBranch);
  fields.string("status", task.Status);
  fields.string("display_title", task.DisplayTitle);
  fields.string("created_at", task.Created);
  fields.string("updated_at", task.Updated);
}

void describeFields(json::Fields& fields, DispatchedRun& run) {
  fields.integer("id", run.ID);
  fields.integer("run_number", run.RunNumber);
}

void describeFields(json::Fields& fields, RunJob& job) {
  fields.integer("id", job.ID);
  fields.string("name", job.Name);
  fields.integer("task_id", job.TaskID);
  fields.string("status", job.Status);
}

void describeFields(json::Fields& fields, RunArtifact& artifact) {
  fields.integer("id", artifact.ID);
  fields.string("name", artifact.Name);
  fields.integer("size_in_bytes", artifact.SizeInBytes);
  fields.boolean("expired", artifact.Expired);
  fields.string("created_at", artifact.Created);
  fields.string("expires_at", artifact.ExpiresAt);
}

void describeFields(json::Fields& fields, prHead& head) { fields.string("ref", head.Ref); }

void describeFields(json::Fields& fields, prResponse& pr) { fields.object("head", pr.Head); }

void describeFields(json::Fields& fields, workflowFile& file) {
  fields.string("name", file.Name);
  fields.string("path", file.Path);
}

void describeFields(json::Fields& fields, runListReply& list) {
  fields.array("workflow_runs", list.Runs);
  fields.integer("total_count", list.TotalCount);
}

// Same key as the runs listing, but the entries are decoded as ciTask, so the caller's choice of
// target type must match the address it asked.
void describeFields(json::Fields& fields, taskListReply& list) {
  fields.array("workflow_runs", list.Tasks);
  fields.integer("total_count", list.TotalCount);
}

void describeFields(json::Fields& fields, AccountReply& account) {
  fields.string("login", account.Login);
}

void describeFields(json::Fields& fields, PermissionReply& permission) {
  fields.string("permission", permission.Permission);
}

void describeFields(json::Fields& fields, CommentReply& comment) {
  fields.integer("id", comment.ID);
}

}  // namespace kelbo::forgejo

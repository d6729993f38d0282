#include "forgejo/forgejo_records.hpp"

namespace kelbo::forgejo {

void describeFields(json::Fields& fields, workflowRun& run) {
  fields.integer("id", run.ID);
  fields.integer("index_in_repo", run.IndexInRepo);
  fields.string("prettyref", run.PrettyRef);
  fields.string("title", run.Title);
  fields.string("status", run.Status);
  fields.string("event", run.Event);
  fields.string("html_url", run.HTMLURL);
  fields.string("ref", run.Ref);
  fields.string("commit_sha", run.CommitSHA);
  fields.string("created", run.Created);
  fields.string("workflow_id", run.WorkflowID);
}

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

void describeFields(json::Fields& fields, prHead& head) { fields.string("ref", head.Ref); }

void describeFields(json::Fields& fields, prResponse& pr) { fields.object("head", pr.Head); }

void describeFields(json::Fields& fields, workflowFile& file) {
  fields.string("name", file.Name);
  fields.string("path", file.Path);
}

void describeFields(json::Fields& fields, runListReply& list) {
  fields.array("workflow_runs", list.Runs);
}

void describeFields(json::Fields& fields, taskListReply& list) {
  fields.array("workflow_runs", list.Tasks);
}

void describeFields(json::Fields& fields, AccountReply& account) {
  fields.string("login", account.Login);
}

void describeFields(json::Fields& fields, PermissionReply& permission) {
  fields.string("permission", permission.Permission);
}

}  // namespace kelbo::forgejo

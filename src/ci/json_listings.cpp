/*
 * Turns lists of runs, tasks and workflow files into JSON text. The three public functions supply
 * just the keys of one record, while jsonArray writes the array, the braces around each record and
 * the closing line break. The key names are what calling programs rely on, so they are spelled out
 * here apart from the names of the record fields.
 */
#include "ci/json_listings.hpp"

#include <functional>

#include "json/writer.hpp"

namespace kelbo::ci {
namespace {

// Callers name Record explicitly, since it cannot be deduced from a lambda passed for a
// std::function.
template <typename Record>
std::string jsonArray(const std::vector<Record>& records,
                      const std::function<void(json::Writer&, const Record&)>& write_one) {
  json::Writer out;
  out.beginArray();
  for (const Record& record : records) {
    out.beginObject();
    write_one(out, record);
    out.endObject();
  }
  return out.endArray().take() + "\n";
}

}  // namespace

std::string formatRunsJson(const std::vector<forgejo::workflowRun>& runs) {
  return jsonArray<forgejo::workflowRun>(runs, [](json::Writer& out, const auto& run) {
    out.key("number").integer(run.IndexInRepo);
    // The id is what the server's paths use, the number is what users type after --run.
    out.key("id").integer(run.ID);
    out.key("title").string(run.Title);
    out.key("status").string(run.Status);
    out.key("event").string(forgejo::shownEvent(run));
    // The key is left out when the run's payload names no ref, so readers must not expect it in
    // every object.
    if (const auto ref = forgejo::payloadRef(run)) out.key("ref").string(*ref);
    out.key("prettyref").string(run.PrettyRef);
    out.key("sha").string(run.CommitSHA);
    out.key("created").string(run.Created);
    out.key("url").string(run.HTMLURL);
  });
}

std::string formatTasksJson(const std::vector<forgejo::ciTask>& tasks) {
  return jsonArray<forgejo::ciTask>(tasks, [](json::Writer& out, const auto& task) {
    out.key("id").integer(task.ID);
    out.key("name").string(task.Name);
    out.key("status").string(task.Status);
    out.key("run_number").integer(task.RunNumber);
    out.key("head_branch").string(task.HeadBranch);
    out.key("title").string(task.DisplayTitle);
    // Tasks built from a run's job list have no times, so both values are then empty strings.
    out.key("created").string(task.Created);
    out.key("updated").string(task.Updated);
  });
}

std::string formatWorkflowsJson(const std::vector<forgejo::workflowFile>& files) {
  return jsonArray<forgejo::workflowFile>(files, [](json::Writer& out, const auto& file) {
    out.key("name").string(file.Name);
    out.key("path").string(file.Path);
  });
}

}  // namespace kelbo::ci

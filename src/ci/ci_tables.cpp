/*
 * Lays out runs, tasks and workflow files as text tables. Each format function defines one `line`
 * lambda and uses it for both the header and the rows, so column widths are set in a single place.
 * The print functions pass the finished string to platform::writeStdout in one call. An empty list
 * still yields the header and the dashes.
 */
#include "ci/ci_tables.hpp"

#include "ci/text_columns.hpp"
#include "platform/console.hpp"

namespace kelbo::ci {
namespace {

// Equal to the width of the REF column in formatRuns; change the two together.
constexpr std::size_t kRefBytes = 14;
constexpr std::size_t kTitleBytes = 40;

}  // namespace

std::string formatRuns(const std::vector<forgejo::workflowRun>& runs) {
  std::string out;
  // `index` is generic because the header passes a text where the rows pass the run's index.
  auto line = [&out](auto index, std::string_view status, std::string_view ref,
                     std::string_view event, std::string_view title) {
    appendPadded(out, index, 6);
    out += ' ';
    appendPadded(out, status, 12);
    out += ' ';
    appendPadded(out, ref, 14);
    out += ' ';
    appendPadded(out, event, 10);
    out += ' ';
    out.append(title).append("\n");
  };
  line(std::string_view("INDEX"), "STATUS", "REF", "EVENT", "TITLE");
  // The padded columns and their blanks take 6+1+12+1+14+1+10+1 = 46, leaving 44 of the 90 dashes
  // for the title.
  out.append(90, '-').append("\n");
  for (const forgejo::workflowRun& run : runs) {
    line(run.IndexInRepo, run.Status, shortenToBytes(run.PrettyRef, kRefBytes),
         forgejo::shownEvent(run), shortenToBytes(run.Title, kTitleBytes));
  }
  return out;
}

std::string formatTaskList(const std::vector<forgejo::ciTask>& tasks) {
  std::string out;
  auto line = [&out](auto id, std::string_view status, std::string_view name) {
    appendPadded(out, id, 8);
    out += ' ';
    appendPadded(out, status, 12);
    out += ' ';
    out.append(name).append("\n");
  };
  line(std::string_view("TASK_ID"), "STATUS", "NAME");
  // Here 8+1+12+1 = 22 comes before the name, which is last and therefore needs no padding.
  out.append(60, '-').append("\n");
  for (const forgejo::ciTask& task : tasks) line(task.ID, task.Status, task.Name);
  return out;
}

std::string formatWorkflows(const std::vector<forgejo::workflowFile>& files) {
  std::string out;
  auto line = [&out](std::string_view name, std::string_view path) {
    appendPadded(out, name, 40);
    out += ' ';
    out.append(path).append("\n");
  };
  line("FILE", "PATH");
  out.append(80, '-').append("\n");
  for (const forgejo::workflowFile& file : files) line(file.Name, file.Path);
  return out;
}

void printRuns(const std::vector<forgejo::workflowRun>& runs) {
  platform::writeStdout(formatRuns(runs));
}

void printTaskList(const std::vector<forgejo::ciTask>& tasks) {
  platform::writeStdout(formatTaskList(tasks));
}

void printWorkflows(const std::vector<forgejo::workflowFile>& files) {
  platform::writeStdout(formatWorkflows(files));
}

}  // namespace kelbo::ci

/*
 * Reads recent comments and the pull requests behind busy slots from the repository, and passes
 * what still needs action to the dispatcher. startingSweep() works out the first position, and
 * sweep() then runs from one position to the next: list, filter, hand over, move on. The position
 * moves only after both the comments and the pull requests went through, so a failure leads to the
 * same range being read again. Reading a range twice does no harm because the dispatcher is asked
 * about each candidate comment before it is handed over.
 */
#include "dispatcher/sweep.hpp"

#include <map>

#include "base/log_event.hpp"
#include "base/text.hpp"
#include "dispatcher/claude_command.hpp"
#include "forgejo/issue_records.hpp"

namespace kelbo::dispatcher {
namespace {

// Forgejo keeps whole seconds; a time compared with its times is cut to the second.
TimePoint wholeSecond(TimePoint time) { return std::chrono::floor<std::chrono::seconds>(time); }

}  // namespace

Sweeper::Sweeper(Dispatcher& dispatcher, std::shared_ptr<SweepSource> source,
                 SweepSettings settings)
    : dispatcher_(dispatcher),
      source_(std::move(source)),
      settings_(std::move(settings)),
      position_(settings_.position) {
  dispatcher_.noteSweepPosition(position_);
}

Status Sweeper::sweep() {
  // Taken before the listing is read and used as the next position, so a comment written while
  // this sweep runs falls into the next sweep's range.
  const TimePoint started = settings_.now();
  // With a position of 12:00:30.7 this gives 11:59:30.7, cut to 11:59:30.
  TimePoint since = wholeSecond(position_ - kSweepReadBack);
  Result<std::vector<forgejo::IssueComment>> comments = source_->commentsUpdatedSince(since);
  if (!comments) return wrapError("listing comments", comments.error());
  // Raised after the listing was fetched, so it narrows what is acted on, not what is read. If
  // position and notBefore are both 12:00:00, comments are listed from 11:59:00 but count only
  // from 12:00:00.
  if (settings_.notBefore) since = std::max(since, wholeSecond(*settings_.notBefore));
  KELBO_TRY(actOnComments(*comments, since));
  KELBO_TRY(stopClosedPullRequests());
  position_ = started;
  StateChanges changes;
  changes.sweepPosition = started;
  // A failed save does not fail the sweep. The position in memory has already moved, so this
  // process goes on from there, while a restart would begin at the older saved position and read
  // more.
  if (const Status saved = settings_.store->commit(changes); !saved) {
    settings_.log(logEvent(LogLevel::kError, "dispatcher: saving sweep position failed: ",
                           field("error", saved.error().message())));
  }
  dispatcher_.noteSweepPosition(started);
  return success();
}

void Sweeper::sweepAndLog() {
  if (const Status swept = sweep(); !swept) {
    dispatcher_.noteSweepFailure();
    settings_.log(logEvent(LogLevel::kWarn,
                           "dispatcher: sweep failed: ", field("error", swept.error().message()),
                           "; retrying at the next interval"));
  }
}

Status Sweeper::actOnComments(const std::vector<forgejo::IssueComment>& comments, TimePoint since) {
  std::map<std::int64_t, std::string> titles;
  for (const forgejo::IssueComment& comment : comments) {
    // An edit brings an older comment back into the listing; it counts by its creation only.
    const std::optional<TimePoint> created = forgejo::parseRfc3339(comment.Created);
    // A comment whose creation time cannot be parsed is skipped, not treated as an error, so it
    // cannot hold up the sweeps after it.
    if (!created || *created < since) continue;
    const std::int64_t issue = forgejo::issueNumberOf(comment);
    if (comment.ID == 0 || issue == 0 || !parseClaudeCommand(comment.Body).found) continue;
    // Asked before the title is looked up, so a comment already handled costs no request for its
    // issue.
    if (!dispatcher_.commentAwaitsAction(comment.User.Login, comment.ID)) continue;
    KELBO_TRY_ASSIGN(std::string title, titleOf(issue, titles));
    wire::wakeupEvent event;
    event.Event = "issue_comment";
    event.Repo = dispatcher_.repo();
    event.Issue = issue;
    event.Title = std::move(title);
    event.User = comment.User.Login;
    event.Comment = comment.Body;
    event.CommentID = comment.ID;
    dispatcher_.handleSweptComment(event);
  }
  return success();
}

Result<std::string> Sweeper::titleOf(std::int64_t issue,
                                     std::map<std::int64_t, std::string>& titles) {
  // Three comments on one issue cost one request: the first fills the map and the other two find
  // the title there. A failed read is not stored and ends the sweep.
  const auto known = titles.find(issue);
  if (known != titles.end()) return known->second;
  Result<forgejo::IssueFacts> facts = source_->issue(issue);
  if (!facts) return wrapError(concat("reading issue ", issue), facts.error());
  titles.emplace(issue, facts->Title);
  return facts->Title;
}

Status Sweeper::stopClosedPullRequests() {
  for (const slotState& slot : dispatcher_.listSlots().slots) {
    if (slot.Status != kStatusBusy || slot.AssignedIssue < 1 ||
        !equalsIgnoringAsciiCase(slot.AssignedRepo, dispatcher_.repo())) {
      continue;
    }
    Result<std::optional<forgejo::PullRequestFacts>> pull =
        source_->pullRequest(slot.AssignedIssue);
    if (!pull) return wrapError(concat("reading pull request ", slot.AssignedIssue), pull.error());
    // An empty result means that the slot works on a plain issue, which this step leaves alone.
    if (!*pull || (*pull)->State != "closed") continue;
    wire::wakeupEvent closed;
    closed.Event = "pull_request_closed";
    closed.Repo = slot.AssignedRepo;
    closed.Issue = slot.AssignedIssue;
    // A merged pull request also has the state "closed", so the Merged flag decides which of the
    // two words is sent.
    closed.Status = (*pull)->Merged ? "merged" : "closed";
    dispatcher_.handlePullRequestClosed(closed);
  }
  return success();
}

SweepSettings startingSweep(const SavedState& saved, std::shared_ptr<StateStore> store,
                            std::function<TimePoint()> now, LogSink log) {
  SweepSettings settings{.position = {},
                         .notBefore = {},
                         .store = std::move(store),
                         .now = std::move(now),
                         .log = std::move(log)};
  if (saved.sweepPosition) {
    // Resuming keeps the saved origin as the lower limit. If none was saved, notBefore stays empty
    // and the read-back alone sets the limit.
    settings.position = *saved.sweepPosition;
    settings.notBefore = saved.sweepOrigin;
    return settings;
  }
  // `now` and `store` were moved into the settings above, so from here on they must be used
  // through `settings`.
  settings.position = settings.now();
  settings.notBefore = settings.position;
  StateChanges changes;
  changes.sweepPosition = settings.position;
  if (const Status saved_now = settings.store->commit(changes); !saved_now) {
    settings.log(logEvent(LogLevel::kError, "dispatcher: saving sweep position failed: ",
                          field("error", saved_now.error().message())));
  }
  return settings;
}

}  // namespace kelbo::dispatcher

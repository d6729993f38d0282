// What a delivery from the relay does: a /claude command in a comment, a closed pull request.
#include <optional>
#include <string>

#include "base/log_event.hpp"
#include "base/quote.hpp"
#include "base/text.hpp"
#include "dispatcher/claude_command.hpp"
#include "dispatcher/dispatcher.hpp"
#include "dispatcher/event_intake.hpp"
#include "wire/repo_name.hpp"

namespace kelbo::dispatcher {

// Sends a delivery to its handler by event type and counts it once under its kind. The handlers
// run to their end before this returns, so the time observed at the end includes their work.
void Dispatcher::receive(const wire::wakeupEvent& event, SteadyTime arrived) {
  if (event.Event == "issue_comment") {
    metrics_.countEvent(EventKind::kIssueComment);
    handleIssueComment(event);
  } else if (event.Event == "pull_request_closed") {
    metrics_.countEvent(EventKind::kPullRequestClosed);
    handlePullRequestClosed(event);
  } else if (event.Event == "action_run") {
    // Counted and logged only; no slot or queue is touched.
    metrics_.countEvent(EventKind::kActionRun);
    log(logEvent(LogLevel::kInfo, "dispatcher: action_run event repo=", field("repo", event.Repo),
                 " branch=", field("branch", event.Branch),
                 " status=", field("status", event.Status), " (no action)"));
  } else {
    metrics_.countEvent(EventKind::kOther);
    log(logEvent(LogLevel::kInfo, "dispatcher: ignoring event type ",
                 quotedField("event", event.Event)));
  }
  // The arrival time comes from the caller, so the figure also covers any wait before this method
  // was entered.
  metrics_.observeDelivery(std::chrono::steady_clock::now() - arrived);
}

// The repository goes into Forgejo URLs, and the dispatcher's token must act only on the
// repository it serves, on real issue numbers.
bool Dispatcher::acceptTarget(const wire::wakeupEvent& event) {
  // The form of the name is checked before it is compared. Of the three rejections here, this is
  // the one that also goes into the history; the others are just logged.
  if (!wire::isPlainRepoName(event.Repo)) {
    log(logEvent(LogLevel::kWarn, "dispatcher: ignoring event with invalid repo ",
                 quotedField("repo", event.Repo)));
    record({.kind = history_kind::kRefused,
            .repo = event.Repo,
            .issue = event.Issue,
            .user = event.User,
            .detail = "invalid repository name"});
    return false;
  }
  // Letter case is ignored, so "Owner/Repo" and "owner/repo" are the same repository.
  if (!equalsIgnoringAsciiCase(event.Repo, repo_)) {
    log(logEvent(LogLevel::kWarn, "dispatcher: ignoring event for repo ",
                 quotedField("repo", event.Repo), " (serving ", quotedField("serving", repo_),
                 ")"));
    return false;
  }
  if (event.Issue < 1) {
    log(logEvent(LogLevel::kWarn, "dispatcher: ignoring event with invalid issue number ",
                 field("issue", event.Issue)));
    return false;
  }
  return true;
}

// Whether the commenter may not direct agents. A refusal is logged and recorded every time,
// and answered once per user and issue.
bool Dispatcher::refuseCommander(CommandPolicy& policy, const wire::wakeupEvent& event) {
  const std::optional<std::string> refusal = policy.refusalFor(event.User);
  if (!refusal) return false;
  metrics_.countCommand(CommandKind::kRefused);
  log(logEvent(LogLevel::kWarn, "dispatcher: refused /claude from ",
               quotedField("user", event.User), " on ", field("repo", event.Repo), "#",
               field("issue", event.Issue), ": ", field("reason", *refusal)));
  record({.kind = history_kind::kRefused,
          .repo = event.Repo,
          .issue = event.Issue,
          .user = event.User,
          .detail = *refusal});
  // Asking also marks the user and issue as answered, so this must be called only when the answer
  // is about to be posted. It comes after the log and the history, which get each refusal.
  if (policy.firstRefusalOn(event.User, event.Issue)) {
    acknowledge(event.Repo, event.Issue,
                "@" + event.User + " you are not allowed to direct agents on this repository.",
                "dispatcher: post refusal comment failed: ");
  }
  return true;
}

// Testing and remembering the event happen in one step under the lock, so of two equal deliveries
// arriving together only one can be the first. The repeat is counted, logged and recorded after
// the lock is released.
bool Dispatcher::firstDelivery(const wire::wakeupEvent& event) {
  {
    auto state = state_.lock();
    if (state->handled.firstTime(event, steadyNow())) {
      // Kept across a restart, so that a later delivery or sweep of it is known.
      if (event.CommentID != 0) saveHandledComment(event.CommentID);
      return true;
    }
  }
  metrics_.countDuplicate();
  log(logEvent(LogLevel::kInfo, "dispatcher: ignoring repeated delivery of a comment on ",
               field("repo", event.Repo), "#", field("issue", event.Issue), " by ",
               quotedField("user", event.User))
          .with("comment_id", event.CommentID));
  // An id of 0 means the delivery carried none, so there is no comment to name and the detail says
  // "same text" instead.
  record({.kind = history_kind::kDuplicate,
          .repo = event.Repo,
          .issue = event.Issue,
          .user = event.User,
          .detail = event.CommentID != 0 ? concat("comment ", event.CommentID) : "same text"});
  return false;
}

void Dispatcher::handleIssueComment(const wire::wakeupEvent& event) {
  actOnComment(event, CommentSource::kDelivery);
}

// The shared path for delivered and swept comments; the source selects the repeat check and the
// history kind. The repeat check comes before the permission check, so a refused comment that is
// delivered again counts as a repeat and not as a second refusal.
void Dispatcher::actOnComment(const wire::wakeupEvent& event, CommentSource source) {
  CommandPolicy* policy = services_.commands.get();
  // The dispatcher's own acknowledgements quote intents; read back, they must not act again.
  if (policy != nullptr && policy->isOwnComment(event.User)) return;
  const ClaudeCommand command = parseClaudeCommand(event.Comment);
  // Parsing comes first so that ordinary comments cause no warnings about their target. The target
  // is checked before the repeat check, so rejected events are not remembered as handled.
  if (!command.found || !acceptTarget(event)) return;
  const bool swept = source == CommentSource::kSweep;
  if (!(swept ? firstSweep(event) : firstDelivery(event))) return;
  if (policy != nullptr && refuseCommander(*policy, event)) return;
  if (swept) metrics_.countSwept();
  // Written only after all the checks have passed. A stop is recorded with an empty intent and
  // "stop" as the detail.
  record({.kind = swept ? history_kind::kSwept : history_kind::kCommand,
          .repo = event.Repo,
          .issue = event.Issue,
          .user = event.User,
          .intent = command.stop ? "" : command.intent,
          .detail = command.stop ? "stop" : ""});
  reactToCommand(event);
  if (command.stop) {
    metrics_.countCommand(CommandKind::kStop);
    // The slot is stopped before any comment is changed or posted, so the user is not told of a
    // stop that has not yet been asked for.
    stopSlotForIssue(event.Repo, event.Issue);
    // The request's status comment shows the stop; without one, a plain comment does.
    if (statusComments_ && statusComments_->stopped(event.Repo, event.Issue, "@" + event.User)) {
      startStatusFlush();
      return;
    }
    acknowledge(event.Repo, event.Issue, "Stopping work on this issue.",
                "dispatcher: post stop-ack comment failed: ");
    return;
  }
  // A bare "/claude" has no text of its own and gets the default intent.
  dispatchIssue(event, command.intent.empty() ? kDefaultIntent : command.intent);
}

// The pull request's number arrives in the Issue field and is used like an issue number, so a slot
// working on that number is found. No plain comment is posted if there is no status comment to
// update, unlike after a stop command.
void Dispatcher::handlePullRequestClosed(const wire::wakeupEvent& event) {
  if (!acceptTarget(event)) return;
  log(logEvent(LogLevel::kInfo, "dispatcher: PR#", field("issue", event.Issue), " ",
               field("status", event.Status), " in repo=", field("repo", event.Repo),
               " — stopping any assigned slot"));
  stopSlotForIssue(event.Repo, event.Issue);
  // Just the exact status "merged" reads as merging; each other value is shown as closing. The
  // flush starts only when stopped() reports true.
  if (statusComments_ &&
      statusComments_->stopped(
          event.Repo, event.Issue,
          event.Status == "merged" ? "merging the pull request" : "closing the pull request"))
    startStatusFlush();
}

}  // namespace kelbo::dispatcher

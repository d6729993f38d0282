#include "dispatcher/event_intake.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "base/log_event.hpp"
#include "base/quote.hpp"
#include "base/text.hpp"
#include "dispatcher/claude_command.hpp"
#include "wire/repo_name.hpp"

namespace kelbo::dispatcher {
namespace {

// The repository goes into Forgejo URLs, and the dispatcher's token must act only on the
// repository it serves, on real issue numbers.
bool acceptTarget(Dispatcher& dispatcher, const wire::wakeupEvent& event) {
  if (!wire::isPlainRepoName(event.Repo)) {
    dispatcher.log(logEvent(LogLevel::kWarn, "dispatcher: ignoring event with invalid repo ",
                            quotedField("repo", event.Repo)));
    dispatcher.record({{},
                       history_kind::kRefused,
                       event.Repo,
                       event.Issue,
                       event.User,
                       "",
                       "",
                       "invalid repository name"});
    return false;
  }
  if (!equalsIgnoringAsciiCase(event.Repo, dispatcher.repo())) {
    dispatcher.log(logEvent(LogLevel::kWarn, "dispatcher: ignoring event for repo ",
                            quotedField("repo", event.Repo), " (serving ",
                            quotedField("serving", dispatcher.repo()), ")"));
    return false;
  }
  if (event.Issue < 1) {
    dispatcher.log(logEvent(LogLevel::kWarn,
                            "dispatcher: ignoring event with invalid issue number ",
                            field("issue", event.Issue)));
    return false;
  }
  return true;
}

// Whether the commenter may not direct agents; a refusal is logged and answered once per
// user and issue.
bool refuseCommander(Dispatcher& dispatcher, CommandPolicy& policy,
                     const wire::wakeupEvent& event) {
  const std::optional<std::string> refusal = policy.refusalFor(event.User);
  if (!refusal) return false;
  dispatcher.metrics().countCommand(CommandKind::kRefused);
  dispatcher.log(logEvent(LogLevel::kWarn, "dispatcher: refused /claude from ",
                          quotedField("user", event.User), " on ", field("repo", event.Repo), "#",
                          field("issue", event.Issue), ": ", field("reason", *refusal)));
  if (policy.firstRefusalOn(event.User, event.Issue)) {
    const Status posted = dispatcher.commenter().PostComment(
        event.Repo, event.Issue,
        "@" + event.User + " you are not allowed to direct agents on this repository.");
    if (!posted) {
      dispatcher.metrics().countCommentFailure();
      dispatcher.log(logEvent(LogLevel::kWarn, "dispatcher: post refusal comment failed: ",
                              field("error", posted.error().message()))
                         .with("repo", event.Repo)
                         .with("issue", event.Issue));
    }
  }
  return true;
}

}  // namespace

void handleIssueComment(Dispatcher& dispatcher, const wire::wakeupEvent& event) {
  CommandPolicy* policy = dispatcher.commandPolicy();
  // The dispatcher's own acknowledgements quote intents; read back, they must not act again.
  if (policy != nullptr && policy->isOwnComment(event.User)) return;
  const ClaudeCommand command = parseClaudeCommand(event.Comment);
  if (!command.found || !acceptTarget(dispatcher, event)) return;
  if (policy != nullptr && refuseCommander(dispatcher, *policy, event)) return;
  dispatcher.record({{},
                     history_kind::kCommand,
                     event.Repo,
                     event.Issue,
                     event.User,
                     "",
                     command.stop ? "" : command.intent,
                     command.stop ? "stop" : ""});
  if (command.stop) {
    dispatcher.metrics().countCommand(CommandKind::kStop);
    dispatcher.stopSlotForIssue(event.Repo, event.Issue);
    const Status posted =
        dispatcher.commenter().PostComment(event.Repo, event.Issue, "Stopping work on this issue.");
    if (!posted) {
      dispatcher.metrics().countCommentFailure();
      dispatcher.log(logEvent(LogLevel::kWarn, "dispatcher: post stop-ack comment failed: ",
                              field("error", posted.error().message()))
                         .with("repo", event.Repo)
                         .with("issue", event.Issue));
      dispatcher.record({{},
                         history_kind::kCommentFailed,
                         event.Repo,
                         event.Issue,
                         "",
                         "",
                         "",
                         posted.error().message()});
    }
    return;
  }
  dispatcher.dispatchIssue(event, command.intent.empty() ? kDefaultIntent : command.intent);
}

void handlePullRequestClosed(Dispatcher& dispatcher, const wire::wakeupEvent& event) {
  if (!acceptTarget(dispatcher, event)) return;
  dispatcher.log(logEvent(LogLevel::kInfo, "dispatcher: PR#", field("issue", event.Issue), " ",
                          field("status", event.Status), " in repo=", field("repo", event.Repo),
                          " — stopping any assigned slot"));
  dispatcher.stopSlotForIssue(event.Repo, event.Issue);
}

namespace {

void handleEvent(Dispatcher& dispatcher, const wire::wakeupEvent& event) {
  DispatcherMetrics& metrics = dispatcher.metrics();
  if (event.Event == "issue_comment") {
    metrics.countEvent(EventKind::kIssueComment);
    handleIssueComment(dispatcher, event);
  } else if (event.Event == "pull_request_closed") {
    metrics.countEvent(EventKind::kPullRequestClosed);
    handlePullRequestClosed(dispatcher, event);
  } else if (event.Event == "action_run") {
    metrics.countEvent(EventKind::kActionRun);
    dispatcher.log(logEvent(LogLevel::kInfo, "dispatcher: action_run event repo=",
                            field("repo", event.Repo), " branch=", field("branch", event.Branch),
                            " status=", field("status", event.Status), " (no action)"));
  } else {
    metrics.countEvent(EventKind::kOther);
    dispatcher.log(logEvent(LogLevel::kInfo, "dispatcher: ignoring event type ",
                            quotedField("event", event.Event)));
  }
}

}  // namespace

net::ServerResponse HandleWakeup(Dispatcher& dispatcher, const net::ServerRequest& request) {
  if (request.method != "POST") return net::plainTextError(405, "method not allowed");
  const auto arrived = std::chrono::steady_clock::now();
  Result<wire::wakeupEvent> decoded = wire::decodeWakeupEvent(request.body);
  if (!decoded) return net::plainTextError(400, "invalid JSON");
  handleEvent(dispatcher, *decoded);
  dispatcher.metrics().observeDelivery(std::chrono::steady_clock::now() - arrived);
  return net::ServerResponse{};
}

}  // namespace kelbo::dispatcher

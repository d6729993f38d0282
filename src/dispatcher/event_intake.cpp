#include "dispatcher/event_intake.hpp"

#include <optional>
#include <string>

#include "base/log_text.hpp"
#include "base/quote.hpp"
#include "base/text.hpp"
#include "dispatcher/claude_command.hpp"

namespace kelbo::dispatcher {
namespace {

bool isPlainNamePart(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  for (const char c : part) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

// The repository goes into Forgejo URLs, and the dispatcher's token must act only on the
// repository it serves, on real issue numbers.
bool acceptTarget(Dispatcher& dispatcher, const wire::wakeupEvent& event) {
  if (!isPlainRepoName(event.Repo)) {
    dispatcher.log(logText("dispatcher: ignoring event with invalid repo ", quote(event.Repo)));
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
    dispatcher.log(logText("dispatcher: ignoring event for repo ", quote(event.Repo), " (serving ",
                           quote(dispatcher.repo()), ")"));
    return false;
  }
  if (event.Issue < 1) {
    dispatcher.log(logText("dispatcher: ignoring event with invalid issue number ", event.Issue));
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
  dispatcher.log(logText("dispatcher: refused /claude from ", quote(event.User), " on ", event.Repo,
                         "#", event.Issue, ": ", *refusal));
  if (policy.firstRefusalOn(event.User, event.Issue)) {
    const Status posted = dispatcher.commenter().PostComment(
        event.Repo, event.Issue,
        "@" + event.User + " you are not allowed to direct agents on this repository.");
    if (!posted) {
      dispatcher.log(
          logText("dispatcher: post refusal comment failed: ", posted.error().message()));
    }
  }
  return true;
}

}  // namespace

bool isPlainRepoName(std::string_view repo) {
  const std::size_t slash = repo.find('/');
  if (slash == std::string_view::npos) return false;
  return isPlainNamePart(repo.substr(0, slash)) && isPlainNamePart(repo.substr(slash + 1));
}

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
    dispatcher.stopSlotForIssue(event.Repo, event.Issue);
    const Status posted =
        dispatcher.commenter().PostComment(event.Repo, event.Issue, "Stopping work on this issue.");
    if (!posted) {
      dispatcher.log(
          logText("dispatcher: post stop-ack comment failed: ", posted.error().message()));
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
  dispatcher.log(logText("dispatcher: PR#", event.Issue, " ", event.Status, " in repo=", event.Repo,
                         " — stopping any assigned slot"));
  dispatcher.stopSlotForIssue(event.Repo, event.Issue);
}

net::ServerResponse HandleWakeup(Dispatcher& dispatcher, const net::ServerRequest& request) {
  if (request.method != "POST") return net::plainTextError(405, "method not allowed");
  Result<wire::wakeupEvent> decoded = wire::decodeWakeupEvent(request.body);
  if (!decoded) return net::plainTextError(400, "invalid JSON");
  const wire::wakeupEvent& event = *decoded;
  if (event.Event == "issue_comment") {
    handleIssueComment(dispatcher, event);
  } else if (event.Event == "pull_request_closed") {
    handlePullRequestClosed(dispatcher, event);
  } else if (event.Event == "action_run") {
    dispatcher.log(logText("dispatcher: action_run event repo=", event.Repo,
                           " branch=", event.Branch, " status=", event.Status, " (no action)"));
  } else {
    dispatcher.log(logText("dispatcher: ignoring event type ", quote(event.Event)));
  }
  return net::ServerResponse{};
}

}  // namespace kelbo::dispatcher

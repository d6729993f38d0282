/*
 * Turns a webhook's JSON into the one event form that the relay forwards. translateWebhook()
 * decodes every payload into the same HookPayload, guided by the describeFields() overloads, and
 * then lets the event type, and for some types the action, choose the function that builds the
 * event. Keys a payload lacks leave their members at the defaults, so 0 and the empty string stand
 * for "not given" in the code that follows.
 */
#include "relay/forgejo_events.hpp"

#include "json/reader.hpp"

namespace kelbo::relay {
namespace {

// The parts of Forgejo's webhook payloads that the relay reads, by their JSON keys.
struct HookUser {
  std::string login;
};

struct HookRepository {
  std::string full_name;
};

struct HookIssue {
  // 0 means that the payload had no issue; numberOf() then looks further.
  std::int64_t number = 0;
  std::string title;
};

struct HookComment {
  std::int64_t id = 0;
  std::string body;
  HookUser user;
};

// The number here is the fallback for a payload without one at its top level.
struct HookPullRequest {
  std::int64_t number = 0;
  std::string title;
  bool merged = false;
};

// A run carries its own repository and user, apart from those at the top level of the payload.
struct HookActionRun {
  std::string title;
  HookRepository repository;
  HookUser trigger_user;
  std::string prettyref;
  std::string status;
};

// Every payload shape at once: each type fills the keys it has.
struct HookPayload {
  std::string action;
  std::int64_t number = 0;
  HookIssue issue;
  HookPullRequest pull_request;
  HookComment comment;
  HookRepository repository;
  HookUser sender;
  HookActionRun run;
};

// Each overload ties JSON keys to the members they fill; a member that is a struct is described by
// the overload for its own type.
void describeFields(json::Fields& fields, HookUser& user) { fields.string("login", user.login); }

void describeFields(json::Fields& fields, HookRepository& repository) {
  fields.string("full_name", repository.full_name);
}

void describeFields(json::Fields& fields, HookIssue& issue) {
  fields.integer("number", issue.number);
  fields.string("title", issue.title);
}

void describeFields(json::Fields& fields, HookComment& comment) {
  fields.integer("id", comment.id);
  fields.string("body", comment.body);
  fields.object("user", comment.user);
}

void describeFields(json::Fields& fields, HookPullRequest& pull_request) {
  fields.integer("number", pull_request.number);
  fields.string("title", pull_request.title);
  fields.boolean("merged", pull_request.merged);
}

void describeFields(json::Fields& fields, HookActionRun& run) {
  fields.string("title", run.title);
  fields.object("repository", run.repository);
  fields.object("trigger_user", run.trigger_user);
  fields.string("prettyref", run.prettyref);
  fields.string("status", run.status);
}

void describeFields(json::Fields& fields, HookPayload& payload) {
  fields.string("action", payload.action);
  fields.integer("number", payload.number);
  fields.object("issue", payload.issue);
  fields.object("pull_request", payload.pull_request);
  fields.object("comment", payload.comment);
  fields.object("repository", payload.repository);
  fields.object("sender", payload.sender);
  fields.object("run", payload.run);
}

// Only these three types count as a finished run; any other type that concerns a run goes through
// otherEvent().
bool isActionRun(std::string_view event_type) {
  return event_type == "action_run_success" || event_type == "action_run_failure" ||
         event_type == "action_run_recover";
}

// Serves comments on issues and on pull requests alike, so both leave with the same event name and
// take number and title from the payload's issue. The user is the comment's author, not the
// webhook's sender.
wire::wakeupEvent commentEvent(const HookPayload& payload) {
  wire::wakeupEvent relayed;
  relayed.Event = "issue_comment";
  relayed.Repo = payload.repository.full_name;
  relayed.Issue = payload.issue.number;
  relayed.Title = payload.issue.title;
  relayed.User = payload.comment.user.login;
  relayed.Comment = payload.comment.body;
  relayed.CommentID = payload.comment.id;
  return relayed;
}

wire::wakeupEvent closedPullRequestEvent(const HookPayload& payload) {
  wire::wakeupEvent relayed;
  relayed.Event = "pull_request_closed";
  relayed.Repo = payload.repository.full_name;
  // The top-level number wins: 12 there gives 12, and 0 there with 12 in the pull request also
  // gives 12.
  relayed.Issue = payload.number != 0 ? payload.number : payload.pull_request.number;
  relayed.Title = payload.pull_request.title;
  relayed.User = payload.sender.login;
  relayed.Status = payload.pull_request.merged ? "merged" : "closed";
  return relayed;
}

// Sets no issue number, so a registration for a particular issue has only its branch to match a
// run by.
wire::wakeupEvent actionRunEvent(const HookPayload& payload) {
  const HookActionRun& run = payload.run;
  wire::wakeupEvent relayed;
  relayed.Event = "action_run";
  relayed.Repo = run.repository.full_name;
  relayed.Title = run.title;
  relayed.User = run.trigger_user.login;
  relayed.Branch = run.prettyref;
  relayed.Status = run.status;
  return relayed;
}

// The first number that is not 0 wins: top level, then issue, then pull request. The result is 0
// when the event has none.
std::int64_t numberOf(const HookPayload& payload) {
  if (payload.number != 0) return payload.number;
  if (payload.issue.number != 0) return payload.issue.number;
  return payload.pull_request.number;
}

// Carries neither the action nor a title: a pull request that is opened arrives as "pull_request"
// with just its repository and number.
wire::wakeupEvent otherEvent(std::string_view event_type, const HookPayload& payload) {
  wire::wakeupEvent relayed;
  relayed.Event = std::string(event_type);
  relayed.Repo = payload.repository.full_name;
  relayed.Issue = numberOf(payload);
  return relayed;
}

}  // namespace

Result<std::optional<wire::wakeupEvent>> translateWebhook(std::string_view event_type,
                                                          std::string_view payload_json) {
  HookPayload payload;
  // Decoding comes before any look at the type, so a malformed payload is an error even for an
  // event that would not be forwarded.
  if (Status decoded = json::decode(payload_json, payload); !decoded) {
    return wrapError("reading payload", decoded.error());
  }
  // Stays empty for a comment whose action is not "created"; every other branch fills it.
  std::optional<wire::wakeupEvent> relayed;
  if (event_type == "issue_comment" || event_type == "pull_request_comment") {
    // Forgejo also sends "edited" (even for an unchanged body) and "deleted".
    if (payload.action == "created") relayed = commentEvent(payload);
  } else if (event_type == "pull_request" && payload.action == "closed") {
    relayed = closedPullRequestEvent(payload);
  } else if (isActionRun(event_type)) {
    relayed = actionRunEvent(payload);
  } else {
    relayed = otherEvent(event_type, payload);
  }
  // Registrations are matched by repository first, so an event without one has no proper target.
  if (relayed && relayed->Repo.empty()) return std::optional<wire::wakeupEvent>();
  return relayed;
}

}  // namespace kelbo::relay

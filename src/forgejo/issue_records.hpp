#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.hpp"

// The Forgejo replies the dispatcher's catch-up reads: a repository's comments, an issue, a
// pull request's state.
namespace kelbo::forgejo {

struct CommentAuthor {
  std::string Login;
};

// One comment of the repository-wide listing. Exactly one of IssueURL and PullRequestURL is
// set: the web address of the issue or pull request, whose last path element is its number.
struct IssueComment {
  std::int64_t ID = 0;
  std::string IssueURL;
  std::string PullRequestURL;
  CommentAuthor User;
  std::string Body;
  std::string Created;  // RFC 3339, whole seconds
  std::string Updated;
};

// The issue or pull request `number` of a comment, from its web address; 0 when it names none.
std::int64_t issueNumberOf(const IssueComment& comment);

struct PullRequestMeta {
  bool Merged = false;
  std::string HTMLURL;
};

// An issue; a pull request is an issue with PullRequest.HTMLURL set.
struct IssueFacts {
  std::int64_t Number = 0;
  std::string Title;
  std::string State;  // "open" or "closed"
  PullRequestMeta PullRequest;
};

struct PullRequestFacts {
  std::int64_t Number = 0;
  std::string State;  // "open" or "closed"
  bool Merged = false;
};

void describeFields(json::Fields& fields, CommentAuthor& author);
void describeFields(json::Fields& fields, IssueComment& comment);
void describeFields(json::Fields& fields, PullRequestMeta& meta);
void describeFields(json::Fields& fields, IssueFacts& issue);
void describeFields(json::Fields& fields, PullRequestFacts& pull);

using SystemTime = std::chrono::system_clock::time_point;

// "YYYY-MM-DDTHH:MM:SSZ", the second `time` falls in, as Forgejo's `since` accepts it.
std::string utcSecond(SystemTime time);

// An RFC 3339 time as Forgejo writes it ("Z" or a "+hh:mm"/"-hh:mm" offset, an optional
// fraction); nullopt for anything else.
std::optional<SystemTime> parseRfc3339(std::string_view text);

}  // namespace kelbo::forgejo

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "forgejo/forgejo_records.hpp"
#include "forgejo/issue_records.hpp"
#include "json/reader.hpp"
#include "net/http_client.hpp"
#include "platform/output_sink.hpp"

namespace kelbo::forgejo {

// A workflow_dispatch request. With no inputs and no return_run_info the body is exactly
// {"ref":"<ref>"}; the other keys are sent only when set.
struct WorkflowDispatch {
  std::string ref;
  std::vector<std::pair<std::string, std::string>> inputs;  // in the order given
  bool return_run_info = false;
};

// Every call kelbo makes to the Forgejo API: the CI tools' reads and workflow dispatch, and the
// dispatcher's comments. The token goes only into the Authorization header: it never appears
// in an address, an error or any output.
//
// The two users judge replies differently, as they always have: the CI tools' calls succeed
// below status 400 and fail with "HTTP <status>: <body as received>"; a comment succeeds below
// 300 and fails with "Forgejo returned HTTP <status>: <trimmed body>". Transport failures come
// back unchanged. Safe to share between threads: it is not changed after it is built.
struct forgejoClient {
  // Scheme and host, with a port or path if one was written; "/api/v1/..." is appended as
  // written (a base ending in "/" gives "//api/v1/...").
  std::string base_url;
  std::string repo;  // "owner/name" for the CI tools; its slash separates path segments
  std::string token;
  std::shared_ptr<net::HttpClient> client;

  // GETs <base_url>/api/v1/<path> (one leading "/" of path dropped). On success the body's
  // FIRST JSON value is decoded into out (a record or a vector of records, see
  // forgejo_records.hpp) and whatever follows it is ignored; decoding errors come back unchanged.
  template <typename Target>
  Status get(std::string_view path, Target& out) const {
    KELBO_TRY_ASSIGN(const std::string body, getBody(path));
    return json::decode(body, out, json::ParseMode::kFirstValue);
  }

  // The reply body of a successful GET; the errors of get().
  [[nodiscard]] Result<std::string> getBody(std::string_view path) const;

  // get(), where a 404 reply, a route the server does not have, is nullopt and not an error.
  template <typename Target>
  Result<bool> getIfServed(std::string_view path, Target& out) const {
    KELBO_TRY_ASSIGN(const std::optional<std::string> body, getBodyIfServed(path));
    if (!body) return false;
    KELBO_TRY(json::decode(*body, out, json::ParseMode::kFirstValue));
    return true;
  }
  [[nodiscard]] Result<std::optional<std::string>> getBodyIfServed(std::string_view path) const;

  // Writes the text log of job job_id (its latest attempt) to out as it arrives, in one GET,
  // so memory stays bounded whatever the log's size. The errors of get(), or out's own.
  Status streamJobLog(std::int64_t job_id, platform::OutputSink& out) const;

  // Asks the server to cancel the run with server-wide id run_id.
  Status cancelRun(std::int64_t run_id) const;

  // Every entry of the folder Forgejo takes workflows from: .forgejo/workflows, or where that
  // does not exist .gitea/workflows, then .github/workflows; in the server's order. When none
  // exists, the refusal of the first.
  [[nodiscard]] Result<std::vector<workflowFile>> listWorkflows() const;

  // Starts a workflow_dispatch run of workflow_file (inserted into the address as typed) on ref.
  Status dispatchWorkflow(std::string_view workflow_file, std::string_view ref) const;

  // The same with inputs, and asking for the run's details: a server that answers 201 names
  // the run it started; one that answers 204 names none (nullopt). Without return_run_info
  // the reply body is not read.
  [[nodiscard]] Result<std::optional<DispatchedRun>> dispatchWorkflow(
      std::string_view workflow_file, const WorkflowDispatch& dispatch) const;

  // Comments `body` on issue or pull request `issue` of `repo` (owner/name, inserted unchanged).
  Status postComment(std::string_view repo, std::int64_t issue, std::string_view body) const;

  // The dispatcher's status comments, judged like a comment. createComment comments as
  // postComment does and returns the new comment's id, which Forgejo's 201 reply names.
  [[nodiscard]] Result<std::int64_t> createComment(std::string_view repo, std::int64_t issue,
                                                   std::string_view body) const;
  // Replaces the body of comment `comment_id`; false when the comment no longer exists (404).
  [[nodiscard]] Result<bool> editComment(std::string_view repo, std::int64_t comment_id,
                                         std::string_view body) const;
  // Adds the reaction `content` (such as "eyes") to comment `comment_id`; a reaction already
  // there (200) is success as a new one (201) is.
  Status reactToComment(std::string_view repo, std::int64_t comment_id,
                        std::string_view content) const;

  // The login of the token's own account (GET /api/v1/user). Judged like a comment.
  [[nodiscard]] Result<std::string> ownLogin() const;

  // `user`'s permission on `repo`: none, read, write, admin or owner, as Forgejo names it.
  // Needs a token with admin rights on the repository. Judged like a comment.
  [[nodiscard]] Result<std::string> permissionOf(std::string_view repo,
                                                 std::string_view user) const;

  // The dispatcher's catch-up reads, judged like a comment. Every comment of `repo` (issues'
  // and pull requests') updated at or after the second `since` falls in, oldest created
  // first, read kCommentPageSize at a time until X-Total-Count comments (or, without it, a short
  // page) came.
  [[nodiscard]] Result<std::vector<IssueComment>> commentsUpdatedSince(std::string_view repo,
                                                                       SystemTime since) const;
  [[nodiscard]] Result<IssueFacts> issue(std::string_view repo, std::int64_t number) const;
  // nullopt when `number` is a plain issue (or none at all), which Forgejo answers with 404.
  [[nodiscard]] Result<std::optional<PullRequestFacts>> pullRequest(std::string_view repo,
                                                                    std::int64_t number) const;
  // Forgejo's default [api] MAX_RESPONSE_ITEMS: the most one page may hold.
  static constexpr std::int64_t kCommentPageSize = 50;

 private:
  // A GET whose reply is returned whatever its status.
  [[nodiscard]] Result<net::HttpResponse> sendGet(std::string_view path) const;

  template <typename Target>
  Status getJudgedLikeComment(const std::string& path, Target& out) const;
  [[nodiscard]] Result<net::HttpResponse> getJudgedLikeComment(const std::string& path) const;
};

// A CI tools' client for https://<host> (host name, optionally with ":port"), repo and token,
// with a fresh HTTP client whose exchanges are bounded by net::kGenerousTimeout.
forgejoClient newForgejoClient(std::string_view host, std::string repo, std::string token);

// An authenticated JSON POST of body to url, ready to send. Fails for an address that
// holds a control character.
Result<net::HttpRequest> newPostRequest(std::string url, std::string_view token, std::string body);

}  // namespace kelbo::forgejo

/*
 * Talks to Forgejo's HTTP API for workflows and runs, comments, issues and pull requests. A method
 * builds an address below /api/v1/, sends the request with the token, judges the reply by one of
 * two sets of rules, and decodes the body where the caller needs it. GET requests go through
 * sendGet(), which leaves the status to its caller, or getJudgedLikeComment(), which refuses bad
 * replies itself; most requests with a body are built by newPostRequest(). The methods are const
 * and keep nothing between calls. Some of them treat status 404 as an answer and not as a failure,
 * and these must look at the status before the rules do.
 */
#include "forgejo/forgejo_client.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/text.hpp"
#include "json/writer.hpp"
#include "net/peer_call.hpp"
#include "wire/messages.hpp"

namespace kelbo::forgejo {
namespace {

// Used for workflows, runs and job logs, where a status is refused from 400 on. The comment, issue
// and account calls use the second set.
constexpr net::PeerRules kCiRules{.first_refused_status = 400};
constexpr net::PeerRules kCommentRules{.peer = "Forgejo", .trim_body = true};

// An address with a control byte cannot be a request's address at all.
Status checkAddress(std::string_view url) {
  const bool unusable = std::any_of(url.begin(), url.end(), [](char c) {
    // Without the cast, a char may be signed, and the bytes of a non-ASCII character would be
    // negative and wrongly count as control characters.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  if (unusable) return Error("invalid address \"" + std::string(url) + "\": control character");
  return success();
}

net::HttpHeader authorization(std::string_view token) {
  return {"Authorization", "token " + std::string(token)};
}

std::string apiURL(const forgejoClient& forgejo, std::string_view path) {
  // `path` must not begin with a slash, since the prefix already ends in one; sendGet() removes it
  // for its callers.
  return forgejo.base_url + "/api/v1/" + std::string(path);
}

std::string repoPath(std::string_view repo) { return "repos/" + std::string(repo); }

// A dispatch with nothing but a ref uses the shared wire encoding. Otherwise the optional members
// are written only when set, so that ref "main", the input level=debug and return_run_info give
// {"ref":"main","inputs":{"level":"debug"},"return_run_info":true}.
std::string dispatchBody(const WorkflowDispatch& dispatch) {
  if (dispatch.inputs.empty() && !dispatch.return_run_info) {
    return wire::encodeWorkflowDispatchRequest(dispatch.ref);
  }
  json::Writer body;
  body.beginObject().key("ref").string(dispatch.ref);
  if (!dispatch.inputs.empty()) {
    body.key("inputs").beginObject();
    for (const auto& [name, value] : dispatch.inputs) body.key(name).string(value);
    body.endObject();
  }
  if (dispatch.return_run_info) body.key("return_run_info").boolean(true);
  return body.endObject().take();
}

// A login goes into an address unescaped, so only the characters Forgejo allows in one pass.
Status checkLogin(std::string_view login) {
  // "." and ".." consist of allowed characters but would change the path as segments of an
  // address. The empty login is tested on its own because all_of is true for an empty range.
  const bool plain = !login.empty() && login != "." && login != ".." &&
                     std::all_of(login.begin(), login.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
                     });
  if (!plain) return Error("not a valid login");
  return success();
}

// Whether a page of the comment listing was its last. Forgejo counts every match in
// X-Total-Count, which is exact even where an administrator made pages smaller than asked;
// without the header, a page shorter than asked is the last.
bool lastCommentPage(const net::HttpResponse& reply, std::int64_t page_size, std::int64_t read) {
  // An empty page ends the listing whatever the header says. Otherwise a total that is higher than
  // what can be read, for instance after a deletion between two pages, would keep the loop asking
  // forever.
  if (page_size == 0) return true;
  const std::optional<std::string> header = reply.header("X-Total-Count");
  // A header that is not a whole number is treated like a missing one, and the page size decides.
  const std::optional<std::int64_t> total = header ? wholeNumber(*header) : std::nullopt;
  // `read` counts the comments of all pages so far. With a total of 120 and pages of 50, it is 50,
  // then 100, then 120, and the third page is the last.
  if (total) return read >= *total;
  return page_size < forgejoClient::kCommentPageSize;
}

}  // namespace

// Returns the reply whatever its status, so that callers can give a 404 a meaning of their own.
// They must check the status themselves. One leading slash in `path` is accepted.
Result<net::HttpResponse> forgejoClient::sendGet(std::string_view path) const {
  if (path.starts_with('/')) path.remove_prefix(1);
  net::HttpRequest request{"GET", apiURL(*this, path), {}, {}};
  KELBO_TRY(checkAddress(request.url));
  request.headers = {authorization(token), {"Accept", "application/json"}};
  return client->send(request);
}

Result<std::string> forgejoClient::getBody(std::string_view path) const {
  KELBO_TRY_ASSIGN(net::HttpResponse reply, sendGet(path));
  KELBO_TRY(net::checkReply(reply, kCiRules));
  return std::move(reply.body);
}

Result<std::optional<std::string>> forgejoClient::getBodyIfServed(std::string_view path) const {
  KELBO_TRY_ASSIGN(net::HttpResponse reply, sendGet(path));
  // Must come before checkReply(), which would turn the 404 into an error under these rules. Here
  // it means that the server does not serve the path, and the caller gets an empty optional.
  if (reply.status == 404) return std::optional<std::string>();
  KELBO_TRY(net::checkReply(reply, kCiRules));
  return std::optional<std::string>(std::move(reply.body));
}

Status forgejoClient::streamJobLog(std::int64_t job_id, platform::OutputSink& out) const {
  const net::HttpRequest request{
      "GET",
      apiURL(*this, repoPath(repo) + "/actions/jobs/" + std::to_string(job_id) + "/logs"),
      {authorization(token), {"Accept", "text/plain"}},
      {}};
  // This request is built by hand, without sendGet() or newPostRequest(), so the address check has
  // to be made here.
  KELBO_TRY(checkAddress(request.url));
  KELBO_TRY_ASSIGN(const net::HttpResponse reply, client->stream(request, out));
  KELBO_TRY(net::checkReply(reply, kCiRules));
  // A reply that is neither refused nor 2xx kept its body rather than streaming it.
  if (!reply.body.empty()) KELBO_TRY(out.write(reply.body));
  return success();
}

// The request has an empty body, and of the reply only the status counts. Success means that
// Forgejo accepted the request, not that the run has already ended.
Status forgejoClient::cancelRun(std::int64_t run_id) const {
  KELBO_TRY_ASSIGN(const net::HttpRequest request,
                   newPostRequest(apiURL(*this, repoPath(repo) + "/actions/runs/" +
                                                    std::to_string(run_id) + "/cancel"),
                                  token, ""));
  KELBO_TRY(net::callPeer(*client, request, kCiRules));
  return success();
}

Result<std::vector<workflowFile>> forgejoClient::listWorkflows() const {
  // Forgejo runs the workflows of the first of these folders that exists.
  static constexpr std::array<std::string_view, 3> kWorkflowFolders{
      ".forgejo/workflows", ".gitea/workflows", ".github/workflows"};
  // Keeps the error for the first folder. If all three are missing, the caller is told about
  // ".forgejo/workflows", the one that Forgejo looks for first.
  std::optional<Error> first_missing;
  for (const std::string_view folder : kWorkflowFolders) {
    KELBO_TRY_ASSIGN(const net::HttpResponse reply,
                     sendGet(repoPath(repo) + "/contents/" + std::string(folder)));
    Status accepted = net::checkReply(reply, kCiRules);
    if (reply.status == 404) {
      if (!first_missing) first_missing = std::move(accepted).error();
      continue;
    }
    // A refusal other than 404 ends the search. Going on to the next folder could list workflows
    // that Forgejo does not run, because an earlier folder may well exist.
    KELBO_TRY(std::move(accepted));
    std::vector<workflowFile> files;
    KELBO_TRY(json::decode(reply.body, files, json::ParseMode::kFirstValue));
    return files;
  }
  // Set whenever this line is reached: a pass of the loop either returns or meets a 404, and the
  // first 404 fills it.
  return std::move(*first_missing);
}

Status forgejoClient::dispatchWorkflow(std::string_view workflow_file, std::string_view ref) const {
  // Asks for no run information, so the optional run in the result is always empty and can be
  // dropped.
  KELBO_TRY(dispatchWorkflow(workflow_file, WorkflowDispatch{std::string(ref), {}, false}));
  return success();
}

Result<std::optional<DispatchedRun>> forgejoClient::dispatchWorkflow(
    std::string_view workflow_file, const WorkflowDispatch& dispatch) const {
  std::string url = apiURL(
      *this, repoPath(repo) + "/actions/workflows/" + std::string(workflow_file) + "/dispatches");
  KELBO_TRY_ASSIGN(const net::HttpRequest request,
                   newPostRequest(std::move(url), token, dispatchBody(dispatch)));
  KELBO_TRY_ASSIGN(const net::HttpResponse reply, net::callPeer(*client, request, kCiRules));
  // A server may accept the dispatch without describing the run. That is still a success, so a
  // caller that asked for run information must be ready for an empty optional.
  if (!dispatch.return_run_info || reply.body.empty()) return std::optional<DispatchedRun>();
  DispatchedRun run;
  if (Status decoded = json::decode(reply.body, run, json::ParseMode::kFirstValue); !decoded) {
    // By now Forgejo has accepted the dispatch, so this error does not mean that no run was
    // started; trying again may start a second one.
    return wrapError("reading the dispatched run", decoded.error());
  }
  return std::optional<DispatchedRun>(run);
}

// Uses the same address as createComment() but ignores the reply's body, so the new comment's id
// is lost. Use createComment() for a comment that is to be edited later.
Status forgejoClient::postComment(std::string_view repo_name, std::int64_t issue,
                                  std::string_view body) const {
  const net::HttpRequest request{
      "POST",
      apiURL(*this, repoPath(repo_name) + "/issues/" + std::to_string(issue) + "/comments"),
      {net::jsonContentType(), authorization(token)},
      wire::encodeCommentRequest(body)};
  KELBO_TRY(net::callPeer(*client, request, kCommentRules));
  return success();
}

Result<std::int64_t> forgejoClient::createComment(std::string_view repo_name, std::int64_t issue,
                                                  std::string_view body) const {
  KELBO_TRY_ASSIGN(const net::HttpRequest request,
                   newPostRequest(apiURL(*this, repoPath(repo_name) + "/issues/" +
                                                    std::to_string(issue) + "/comments"),
                                  token, wire::encodeCommentRequest(body)));
  KELBO_TRY_ASSIGN(const net::HttpResponse reply, net::callPeer(*client, request, kCommentRules));
  CommentReply comment;
  if (Status decoded = json::decode(reply.body, comment, json::ParseMode::kFirstValue); !decoded) {
    return wrapError("reading the new comment", decoded.error());
  }
  // A successful result is therefore always a positive id, which leaves 0 free to mean "no
  // comment" elsewhere. The comment has been posted even when this error is returned.
  if (comment.ID <= 0) return Error("Forgejo named no id for the new comment");
  return comment.ID;
}

// Three outcomes: true when the edit was accepted, false when Forgejo answers 404 for the comment,
// and an error for other failures. A caller can so tell a comment that is gone from a server in
// trouble.
Result<bool> forgejoClient::editComment(std::string_view repo_name, std::int64_t comment_id,
                                        std::string_view body) const {
  KELBO_TRY_ASSIGN(net::HttpRequest request,
                   newPostRequest(apiURL(*this, repoPath(repo_name) + "/issues/comments/" +
                                                    std::to_string(comment_id)),
                                  token, wire::encodeCommentRequest(body)));
  // newPostRequest() supplies the checked address and the headers; just the method differs for an
  // edit.
  request.method = "PATCH";
  // Sent directly and not through net::callPeer(), which would judge the status before the 404
  // could be seen.
  KELBO_TRY_ASSIGN(const net::HttpResponse reply, client->send(request));
  if (reply.status == 404) return false;
  KELBO_TRY(net::checkReply(reply, kCommentRules));
  return true;
}

Status forgejoClient::reactToComment(std::string_view repo_name, std::int64_t comment_id,
                                     std::string_view content) const {
  KELBO_TRY_ASSIGN(const net::HttpRequest request,
                   newPostRequest(apiURL(*this, repoPath(repo_name) + "/issues/comments/" +
                                                    std::to_string(comment_id) + "/reactions"),
                                  token, wire::encodeReactionRequest(content)));
  KELBO_TRY(net::callPeer(*client, request, kCommentRules));
  return success();
}

// The overload with a target decodes the body that the other one fetches; the call with one
// argument picks the non-template overload below. It is defined in this source file, so it can be
// instantiated only here.
template <typename Target>
Status forgejoClient::getJudgedLikeComment(const std::string& path, Target& out) const {
  KELBO_TRY_ASSIGN(const net::HttpResponse reply, getJudgedLikeComment(path));
  return json::decode(reply.body, out, json::ParseMode::kFirstValue);
}

Result<net::HttpResponse> forgejoClient::getJudgedLikeComment(const std::string& path) const {
  net::HttpRequest request{"GET", apiURL(*this, path), {}, {}};
  KELBO_TRY(checkAddress(request.url));
  request.headers = {authorization(token), {"Accept", "application/json"}};
  // A 404 is an error here. Calls that need to tell it apart use sendGet() instead.
  return net::callPeer(*client, request, kCommentRules);
}

Result<std::string> forgejoClient::ownLogin() const {
  AccountReply account;
  KELBO_TRY(getJudgedLikeComment("user", account));
  // An empty login is an error, so a successful result can be compared with comment authors
  // without a further test.
  if (account.Login.empty()) return Error("Forgejo named no login for the token");
  return account.Login;
}

Result<std::string> forgejoClient::permissionOf(std::string_view repo_name,
                                                std::string_view user) const {
  // Must run before the address is built, since the login becomes a segment of the path. A login
  // such as "a/b" fails here and no request is sent.
  KELBO_TRY(checkLogin(user));
  PermissionReply reply;
  KELBO_TRY(getJudgedLikeComment(
      repoPath(repo_name) + "/collaborators/" + std::string(user) + "/permission", reply));
  // A reply without a permission is an error, not "no access", so the caller has to decide how to
  // treat it.
  if (reply.Permission.empty()) return Error("Forgejo named no permission");
  return reply.Permission;
}

// Collects all pages into one list, in the order Forgejo gives them. If any page fails, the whole
// call fails and the pages already read are dropped, so a caller never takes a part for the whole.
Result<std::vector<IssueComment>> forgejoClient::commentsUpdatedSince(std::string_view repo_name,
                                                                      SystemTime since) const {
  std::vector<IssueComment> comments;
  // Pages are numbered from 1. The loop has no limit of its own and ends through lastCommentPage()
  // or an error.
  for (std::int64_t page = 1;; ++page) {
    KELBO_TRY_ASSIGN(const net::HttpResponse reply,
                     getJudgedLikeComment(repoPath(repo_name) + "/issues/comments?since=" +
                                          utcSecond(since) + "&page=" + std::to_string(page) +
                                          "&limit=" + std::to_string(kCommentPageSize)));
    std::vector<IssueComment> batch;
    KELBO_TRY(json::decode(reply.body, batch, json::ParseMode::kFirstValue));
    // The size of this page alone, needed for the fallback without a total; comments.size() below
    // is the sum over all pages.
    const std::int64_t page_size = static_cast<std::int64_t>(batch.size());
    comments.insert(comments.end(), std::make_move_iterator(batch.begin()),
                    std::make_move_iterator(batch.end()));
    if (lastCommentPage(reply, page_size, static_cast<std::int64_t>(comments.size())))
      return comments;
  }
}

Result<IssueFacts> forgejoClient::issue(std::string_view repo_name, std::int64_t number) const {
  IssueFacts facts;
  KELBO_TRY(getJudgedLikeComment(repoPath(repo_name) + "/issues/" + std::to_string(number), facts));
  return facts;
}

Result<std::optional<PullRequestFacts>> forgejoClient::pullRequest(std::string_view repo_name,
                                                                   std::int64_t number) const {
  // Goes through sendGet() because a 404 is an expected answer here: the number may belong to a
  // plain issue. Other statuses are then judged by the same rules as the comment calls.
  KELBO_TRY_ASSIGN(const net::HttpResponse reply,
                   sendGet(repoPath(repo_name) + "/pulls/" + std::to_string(number)));
  if (reply.status == 404) return std::optional<PullRequestFacts>();
  KELBO_TRY(net::checkReply(reply, kCommentRules));
  PullRequestFacts facts;
  KELBO_TRY(json::decode(reply.body, facts, json::ParseMode::kFirstValue));
  return std::optional<PullRequestFacts>(facts);
}

forgejoClient newForgejoClient(std::string_view host, std::string repo, std::string token) {
  return forgejoClient{"https://" + std::string(host), std::move(repo), std::move(token),
                       net::makeHttpClient(net::kGenerousTimeout)};
}

// Fails before anything is sent if the address holds a control character. The body is passed on as
// it is, and is labelled as JSON even when empty, as for cancelRun().
Result<net::HttpRequest> newPostRequest(std::string url, std::string_view token, std::string body) {
  KELBO_TRY(checkAddress(url));
  return net::HttpRequest{
      "POST",
      std::move(url),
      {authorization(token), {"Content-Type", "application/json"}, {"Accept", "application/json"}},
      std::move(body)};
}

}  // namespace kelbo::forgejo

/*
 * Drives the Forgejo client against a fake HTTP client and checks both halves of an exchange: the
 * request that went out and the value or error that came back. A test builds a FakeForgejo,
 * registers replies under full URLs, calls the client and compares the outcome with the fake's
 * request log. An address built wrongly finds no reply and shows up as a failed call. The record
 * tests decode JSON straight into the reply types, and the last test looks at the request builder
 * alone, so neither needs the fake.
 */
#include "forgejo/forgejo_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "forgejo/forgejo_fake_http_client.hpp"
#include "forgejo/forgejo_records.hpp"

namespace kelbo::forgejo {
namespace {

using ::testing::ElementsAre;
using testing::FakeForgejo;
using ::testing::HasSubstr;
using ::testing::Not;

// Gives the value of the first header whose name matches exactly, letter case included. A missing
// header yields a marker text instead of an empty string, so a header sent with an empty value is
// not mistaken for one that was never sent.
std::string header(const net::HttpRequest& request, const std::string& name) {
  for (const auto& h : request.headers) {
    if (h.name == name) return h.value;
  }
  return "<absent>";
}

TEST(ForgejoClientGet, DropsOneLeadingSlashAndSendsTokenAndAccept) {
  FakeForgejo forgejo;
  // The two URLs differ only in a second slash after v1 and answer with different refs, so the
  // decoded ref tells which address was requested. "/repos" and "repos" both reach the first and
  // give "a"; "//repos" loses one slash, keeps the other and gives "b".
  forgejo.http->answer("https://forgejo.test/api/v1/repos/o/r/pulls/1", 200,
                       R"({"head":{"ref":"a"}})");
  forgejo.http->answer("https://forgejo.test/api/v1//repos/o/r/pulls/1", 200,
                       R"({"head":{"ref":"b"}})");
  std::vector<std::string> refs;
  for (const char* path : {"/repos/o/r/pulls/1", "repos/o/r/pulls/1", "//repos/o/r/pulls/1"}) {
    prResponse pr;
    ASSERT_TRUE(forgejo.client.get(path, pr).ok()) << path;
    refs.push_back(pr.Head.Ref);
  }
  EXPECT_THAT(refs, ElementsAre("a", "a", "b"));
  // This refers into the fake's own request list. Another client call would append to that list
  // and could move its elements, so none may be made while the reference is in use.
  const net::HttpRequest& first = forgejo.http->requests().front();
  EXPECT_EQ(first.method, "GET");
  EXPECT_EQ(header(first, "Authorization"), "token s3cret");
  EXPECT_EQ(header(first, "Accept"), "application/json");
  EXPECT_TRUE(first.body.empty());
}

TEST(ForgejoClientGet, JudgesByStatusAndKeepsTheErrorBodyUntrimmed) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string message;
  };
  // 399 and 400 sit on either side of the limit: a status below 400 has its body decoded, even a
  // 304. The 399 row also shows that decoding stops after the first JSON value. The failing rows
  // keep the body byte for byte, so the 404 message has three spaces after the colon, one from the
  // prefix and two from the body.
  const std::vector<Case> cases = {
      {200, R"({"head":{"ref":"x"}})", true, ""},
      {304, R"({"head":{"ref":"x"}})", true, ""},
      {399, R"({"head":{"ref":"x"}} trailing bytes are never read)", true, ""},
      {400, "bad\n", false, "HTTP 400: bad\n"},
      {404, "  {\"message\":\"Not Found\"}\n", false, "HTTP 404:   {\"message\":\"Not Found\"}\n"},
      {500, "", false, "HTTP 500: "},
  };
  for (const Case& c : cases) {
    FakeForgejo forgejo;
    forgejo.http->answer(std::string(testing::kApi) + "p", c.status, c.body);
    prResponse pr;
    Status got = forgejo.client.get("p", pr);
    // A mismatch has to end the test here, because the branches below read either the decoded
    // record or the error, and only one of them is there to read.
    ASSERT_EQ(got.ok(), c.ok) << c.status;
    if (c.ok)
      EXPECT_EQ(pr.Head.Ref, "x");
    else
      EXPECT_EQ(got.error().message(), c.message);
  }
}

// A status of 200 does not make the call succeed if the body cannot be decoded. An empty body
// reports EOF, a quoted id reports the field "id", and an object in place of the list reports
// "workflow_runs". Only that part of the message is pinned, so the rest of the wording may change.
TEST(ForgejoClientGet, DecodingFailuresFailTheCall) {
  struct Case {
    std::string body;
    std::string message_part;
  };
  for (const Case& c : {Case{"", "EOF"}, Case{R"({"workflow_runs":[{"id":"7"}]})", "id"},
                        Case{R"({"workflow_runs":{}})", "workflow_runs"}}) {
    FakeForgejo forgejo;
    forgejo.http->answer(std::string(testing::kApi) + "runs", 200, c.body);
    runListReply runs;
    Status got = forgejo.client.get("runs", runs);
    ASSERT_FALSE(got.ok()) << c.body;
    EXPECT_THAT(got.error().message(), HasSubstr(c.message_part));
  }
}

TEST(ForgejoClientGet, TransportFailureComesBackUnchangedWithoutTheToken) {
  FakeForgejo forgejo;
  prResponse pr;
  // Nothing is registered for this address, so the fake's own error text must arrive with no
  // prefix added. The comparison is exact.
  Status got = forgejo.client.get("nowhere", pr);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "Get \"https://forgejo.test/api/v1/nowhere\": connection refused");
  EXPECT_THAT(got.error().message(), Not(HasSubstr("s3cret")));
}

// The first run carries more keys than are checked, and they must not make decoding fail. The
// second has nothing but an id, so its absent number and title must read as 0 and an empty string.
TEST(ForgejoRecords, ReadTheirKeysAndIgnoreTheRest) {
  const std::string body = R"({"total_count":2,"workflow_runs":[
    {"id":9,"index_in_repo":862,"prettyref":"#42","title":"Fix","status":"success","event":"pull_request",
     "html_url":"https://h/r/actions/runs/862","repository":{"id":1,"name":"r"},"started":"2024-01-01T00:00:00Z",
     "duration":12},
    {"id":10}]})";
  runListReply runs;
  ASSERT_TRUE(json::decode(body, runs).ok());
  ASSERT_EQ(runs.Runs.size(), 2u);
  const workflowRun& run = runs.Runs[0];
  EXPECT_EQ(run.ID, 9);
  EXPECT_EQ(run.IndexInRepo, 862);
  EXPECT_EQ(run.PrettyRef, "#42");
  EXPECT_EQ(run.Title, "Fix");
  EXPECT_EQ(run.Status, "success");
  EXPECT_EQ(run.Event, "pull_request");
  EXPECT_EQ(run.HTMLURL, "https://h/r/actions/runs/862");
  EXPECT_EQ(runs.Runs[1].IndexInRepo, 0);
  EXPECT_EQ(runs.Runs[1].Title, "");

  EXPECT_EQ(runs.TotalCount, 2);

  // Tasks arrive under the same "workflow_runs" key as runs but land in Tasks. The run's number is
  // called "run_number" here, where a run itself has "index_in_repo".
  taskListReply tasks;
  ASSERT_TRUE(json::decode(R"({"workflow_runs":[{"id":1326,"name":"build","run_number":862,
    "head_branch":"main","status":"failure","display_title":"Fix","steps":[]}]})",
                           tasks)
                  .ok());
  ASSERT_EQ(tasks.Tasks.size(), 1u);
  EXPECT_EQ(tasks.Tasks[0].ID, 1326);
  EXPECT_EQ(tasks.Tasks[0].Name, "build");
  EXPECT_EQ(tasks.Tasks[0].RunNumber, 862);
  EXPECT_EQ(tasks.Tasks[0].HeadBranch, "main");
  EXPECT_EQ(tasks.Tasks[0].Status, "failure");
  EXPECT_EQ(tasks.Tasks[0].DisplayTitle, "Fix");
}

// A dispatched or scheduled run has no webhook event: what triggered it shows instead. Its full
// ref is only in the event's payload, which a pull request's event does not give.
TEST(ForgejoRecords, EventAndRefAsTheServerMeansThem) {
  struct Case {
    std::string run;
    std::string event;
    std::optional<std::string> ref;
  };
  // The payload is JSON text inside a JSON string, so reading the ref takes a second decoding. An
  // empty event falls back to trigger_event, but a filled one wins even when the two differ, as in
  // the pull_request row. A payload without a ref, or one that is not JSON at all, gives no ref
  // and no error.
  for (
      const Case& c : std::vector<Case>{
          {R"({"event":"","trigger_event":"workflow_dispatch",
                "event_payload":"{\"inputs\":{},\"ref\":\"refs/heads/main\"}"})",
           "workflow_dispatch", "refs/heads/main"},
          {R"({"event":"push","trigger_event":"push","event_payload":"{\"ref\":\"refs/tags/v1\"}"})",
           "push", "refs/tags/v1"},
          {R"({"event":"pull_request","trigger_event":"pull_request_target",
                "event_payload":"{\"action\":\"opened\",\"number\":4}"})",
           "pull_request", std::nullopt},
          {R"({"event":"push","event_payload":"not json"})", "push", std::nullopt}}) {
    workflowRun run;
    ASSERT_TRUE(json::decode(c.run, run).ok()) << c.run;
    EXPECT_EQ(shownEvent(run), c.event) << c.run;
    EXPECT_EQ(payloadRef(run), c.ref) << c.run;
  }
}

// The CI tools' calls accept any status below 400 and keep the body as received; a comment
// accepts below 300 and names Forgejo with the body trimmed.
TEST(ForgejoClientCalls, CiCallsAndCommentsJudgeRepliesByTheirOwnRules) {
  struct Case {
    int status;
    std::string dispatch_error;  // empty: success
    std::string comment_error;
  };
  // Both calls get the same status and body, so a row shows their rules side by side. 304
  // separates them: the dispatch succeeds and the comment fails. In the 404 row the dispatch
  // message keeps the body's leading space and newline, while the comment's message has lost both.
  const std::vector<Case> cases = {
      {201, "", ""},
      {304, "", "Forgejo returned HTTP 304: not modified"},
      {404, "HTTP 404:  not modified\n", "Forgejo returned HTTP 404: not modified"},
  };
  // A dispatch takes no repository argument and goes to "o/r", the one the client was built with.
  // A comment names its own, here "a/b".
  const std::string dispatch_url =
      std::string(testing::kApi) + "repos/o/r/actions/workflows/ci.yml/dispatches";
  const std::string comment_url = std::string(testing::kApi) + "repos/a/b/issues/7/comments";
  for (const Case& c : cases) {
    FakeForgejo forgejo;
    forgejo.http->answer(dispatch_url, c.status, " not modified\n");
    forgejo.http->answer(comment_url, c.status, " not modified\n");
    const Status dispatched = forgejo.client.dispatchWorkflow("ci.yml", "main");
    const Status commented = forgejo.client.postComment("a/b", 7, "hi");
    EXPECT_EQ(dispatched.ok() ? "" : dispatched.error().message(), c.dispatch_error) << c.status;
    EXPECT_EQ(commented.ok() ? "" : commented.error().message(), c.comment_error) << c.status;
    // The fake logs requests in call order and before it looks up a reply, so index 0 is the
    // dispatch and index 1 the comment, even in the rows where the calls fail.
    EXPECT_EQ(forgejo.http->requests()[0].body, R"({"ref":"main"})");
    EXPECT_EQ(header(forgejo.http->requests()[1], "Authorization"), "token s3cret");
  }
}

// The status comment's calls: the new comment's id from the 201 reply; an edit of a deleted
// comment (404) is "gone", not an error; a reaction already there (200) is success.
TEST(ForgejoClientStatusComments, CreateEditAndReactReadForgejosReplies) {
  const std::string create_url = std::string(testing::kApi) + "repos/a/b/issues/7/comments";
  const std::string edit_url = std::string(testing::kApi) + "repos/a/b/issues/comments/41";
  const std::string react_url = edit_url + "/reactions";
  struct Case {
    int status;
    std::string reply;
    std::string created;  // the id, or the error
    std::string edited;   // "edited", "gone", or the error
    std::string reacted;  // "" for success, or the error
  };
  // Each row gives all three calls the same reply. Creating also accepts 200, as long as the reply
  // has an id; without one it fails, although the edit and the reaction succeed on the same body.
  // 404 means "gone" for the edit alone, while 403 is an error for all three.
  const std::vector<Case> cases = {
      {201, R"({"id":41,"body":"x"})", "41", "edited", ""},
      {200, R"({"id":41,"content":"eyes"})", "41", "edited", ""},
      {201, R"({"body":"x"})", "Forgejo named no id for the new comment", "edited", ""},
      {403, "",
       "Forgejo returned HTTP 403: ", "Forgejo returned HTTP 403: ", "Forgejo returned HTTP 403: "},
      {404, R"({"message":"The target couldn't be found."})",
       R"(Forgejo returned HTTP 404: {"message":"The target couldn't be found."})", "gone",
       R"(Forgejo returned HTTP 404: {"message":"The target couldn't be found."})"},
  };
  for (const Case& c : cases) {
    FakeForgejo forgejo;
    for (const std::string& url : {create_url, edit_url, react_url})
      forgejo.http->answer(url, c.status, c.reply);
    const Result<std::int64_t> created = forgejo.client.createComment("a/b", 7, "new");
    const Result<bool> edited = forgejo.client.editComment("a/b", 41, "changed");
    const Status reacted = forgejo.client.reactToComment("a/b", 41, "eyes");
    EXPECT_EQ(created ? std::to_string(*created) : created.error().message(), c.created)
        << c.status;
    // The result has two levels: an error when the call failed, otherwise true for edited and
    // false for gone. The inner value may be read only after the outer test has passed.
    EXPECT_EQ(edited ? (*edited ? "edited" : "gone") : edited.error().message(), c.edited)
        << c.status;
    EXPECT_EQ(reacted ? "" : reacted.error().message(), c.reacted) << c.status;
    const std::vector<net::HttpRequest>& sent = forgejo.http->requests();
    // One request per call, with no retry after a failure. The check also guards the indexes used
    // below.
    ASSERT_EQ(sent.size(), 3U);
    EXPECT_EQ(sent[0].method + " " + sent[0].body, R"(POST {"body":"new"})");
    EXPECT_EQ(sent[1].method + " " + sent[1].body, R"(PATCH {"body":"changed"})");
    EXPECT_EQ(sent[2].method + " " + sent[2].body, R"(POST {"content":"eyes"})");
    for (const net::HttpRequest& request : sent)
      EXPECT_EQ(header(request, "Authorization"), "token s3cret");
  }
}

TEST(NewPostRequest, CarriesTokenJsonHeadersAndBody) {
  // The address goes into the request exactly as given, whereas the client's calls put the API
  // prefix in front of a relative path.
  auto request = newPostRequest("https://h/api/v1/x", "tok", R"({"ref":"main"})");
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->url, "https://h/api/v1/x");
  EXPECT_EQ(request->body, R"({"ref":"main"})");
  EXPECT_EQ(header(*request, "Authorization"), "token tok");
  EXPECT_EQ(header(*request, "Content-Type"), "application/json");
  EXPECT_EQ(header(*request, "Accept"), "application/json");
  // A line break in the address makes the builder return an error, so the caller must check the
  // result before using the request.
  EXPECT_FALSE(newPostRequest("https://h/a\nb", "tok", "").ok());
}

}  // namespace
}  // namespace kelbo::forgejo

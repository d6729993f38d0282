/*
 * Checks how issue data is read: timestamps and issue addresses through free functions, then
 * comments, pull requests and issues through the client and its fake HTTP client. The generated
 * comment pages have consecutive ids, so the size of a result and its last id together show
 * whether the pages were joined in full. Replies are matched by exact URL, which makes the since,
 * page and limit parameters part of what is tested.
 */
#include <gtest/gtest.h>

#include "forgejo/issue_records.hpp"
#include "forgejo_fake_http_client.hpp"

namespace kelbo::forgejo {
namespace {

using std::chrono::seconds;

TEST(IssueRecords, TimesAsForgejoWritesThem) {
  const SystemTime noon = SystemTime(seconds(1797508800));  // 2026-12-17T12:00:00Z
  const struct {
    const char* text;
    std::optional<SystemTime> expected;
  } cases[] = {
      {"2026-12-17T12:00:00Z", noon},
      {"2026-12-17T13:30:00+01:30", noon},
      {"2026-12-17T10:00:00-02:00", noon},
      {"2026-12-17T12:00:00.25Z", noon + std::chrono::milliseconds(250)},
      {"2026-12-17T12:00:00", std::nullopt},
      {"2026-02-30T12:00:00Z", std::nullopt},
      {"2026-12-17T12:00:00Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRfc3339(c.text), c.expected) << c.text;
  // The fraction is cut off, not rounded: 12:00:00.999 still prints as 12:00:00.
  EXPECT_EQ(utcSecond(noon + std::chrono::milliseconds(999)), "2026-12-17T12:00:00Z");
}

// The pull request's address is used when the issue's is empty. The whole last element must be a
// number, so "7x" gives 0, meaning no number, and not 7.
TEST(IssueRecords, TheIssueNumberIsTheLastElementOfEitherAddress) {
  IssueComment comment;
  comment.IssueURL = "https://f.test/o/r/issues/12";
  EXPECT_EQ(issueNumberOf(comment), 12);
  comment.IssueURL.clear();
  comment.PullRequestURL = "https://f.test/o/r/pulls/7";
  EXPECT_EQ(issueNumberOf(comment), 7);
  comment.PullRequestURL = "https://f.test/o/r/pulls/7x";
  EXPECT_EQ(issueNumberOf(comment), 0);
}

// Builds a JSON array of count comments with ids from first upwards: commentsPage(51, 3) holds 51,
// 52 and 53.
std::string commentsPage(int first, int count) {
  std::string body = "[";
  for (int id = first; id < first + count; ++id) {
    if (id != first) body += ",";
    body += "{\"id\":" + std::to_string(id) +
            ",\"issue_url\":\"https://f.test/o/r/issues/3\",\"pull_request_url\":\"\","
            "\"user\":{\"login\":\"ana\"},\"body\":\"hi\",\"created_at\":\"2026-12-17T12:00:00Z\","
            "\"updated_at\":\"2026-12-17T12:00:00Z\"}";
  }
  return body + "]";
}

TEST(ForgejoIssueReads, CommentsAreReadPageByPageUntilAShortPage) {
  testing::FakeForgejo forgejo;
  const std::string base =
      std::string(testing::kApi) + "repos/o/r/issues/comments?since=2026-12-17T12:00:00Z&page=";
  // The first page is as full as its limit of 50, so a second is requested. That one brings only
  // 3, which ends the reading at 53 comments and two requests.
  forgejo.http->answer(base + "1&limit=50", 200, commentsPage(1, 50));
  forgejo.http->answer(base + "2&limit=50", 200, commentsPage(51, 3));
  const auto comments = forgejo.client.commentsUpdatedSince("o/r", SystemTime(seconds(1797508800)));
  ASSERT_TRUE(comments) << comments.error().message();
  ASSERT_EQ(comments->size(), 53u);
  EXPECT_EQ(comments->back().ID, 53);
  EXPECT_EQ(comments->back().User.Login, "ana");
  EXPECT_EQ(forgejo.http->requests().size(), 2u);

  // An error on a page fails the whole call, and the body's final newline is trimmed from the
  // message.
  testing::FakeForgejo failing;
  failing.http->answer(base + "1&limit=50", 500, "{\"message\":\"boom\"}\n");
  const auto failed = failing.client.commentsUpdatedSince("o/r", SystemTime(seconds(1797508800)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Forgejo returned HTTP 500: {\"message\":\"boom\"}");
}

TEST(ForgejoIssueReads, AServerWithSmallerPagesIsReadToItsTotalCount) {
  testing::FakeForgejo forgejo;
  const std::string base =
      std::string(testing::kApi) + "repos/o/r/issues/comments?since=2026-12-17T12:00:00Z&page=";
  // Pages hold 30 although 50 were asked for, so stopping at a short page would lose the rest. The
  // total of 65 keeps the reading going through 30, 60 and 65, and no fourth request follows.
  const std::vector<net::HttpHeader> total{{"X-Total-Count", "65"}};
  forgejo.http->answer(base + "1&limit=50", 200, commentsPage(1, 30), total);
  forgejo.http->answer(base + "2&limit=50", 200, commentsPage(31, 30), total);
  forgejo.http->answer(base + "3&limit=50", 200, commentsPage(61, 5), total);
  const auto comments = forgejo.client.commentsUpdatedSince("o/r", SystemTime(seconds(1797508800)));
  ASSERT_TRUE(comments) << comments.error().message();
  ASSERT_EQ(comments->size(), 65u);
  EXPECT_EQ(comments->back().ID, 65);
  EXPECT_EQ(forgejo.http->requests().size(), 3u);
}

TEST(ForgejoIssueReads, APlainIssueIsNoPullRequest) {
  testing::FakeForgejo forgejo;
  const std::string api = testing::kApi;
  forgejo.http->answer(api + "repos/o/r/pulls/4", 404, "{\"message\":\"not found\"}");
  forgejo.http->answer(api + "repos/o/r/pulls/5", 200,
                       "{\"number\":5,\"state\":\"closed\",\"merged\":true}");
  forgejo.http->answer(
      api + "repos/o/r/issues/5", 200,
      "{\"number\":5,\"title\":\"Fix it\",\"state\":\"closed\","
      "\"pull_request\":{\"merged\":true,\"html_url\":\"https://f.test/o/r/pulls/5\"}}");
  // A 404 here is an answer, not a failure: the call succeeds and holds an empty value. Callers
  // therefore test twice, first for a failed call and then for a missing pull request.
  const auto plain = forgejo.client.pullRequest("o/r", 4);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(*plain);
  const auto pull = forgejo.client.pullRequest("o/r", 5);
  ASSERT_TRUE(pull && *pull);
  EXPECT_EQ((*pull)->State, "closed");
  EXPECT_TRUE((*pull)->Merged);
  const auto issue = forgejo.client.issue("o/r", 5);
  ASSERT_TRUE(issue);
  EXPECT_EQ(issue->Title, "Fix it");
  // Number 5 can be read as an issue as well, and its filled pull request address shows that it is
  // a pull request.
  EXPECT_FALSE(issue->PullRequest.HTMLURL.empty());
}

}  // namespace
}  // namespace kelbo::forgejo

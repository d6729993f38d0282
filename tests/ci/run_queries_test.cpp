/*
 * Checks the queries that find runs, tasks and a pull request's branch through the Forgejo API.
 * Each test sets replies for exact URLs on a fake HTTP client, calls one query with the fake's own
 * client, and compares the returned ids, the errors or the number of requests. The small builders
 * at the top write the JSON pages. Paging is steered by three things in them: how many records a
 * page has, which run they belong to, and the total it claims.
 */
#include "ci/run_queries.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forgejo/forgejo_fake_http_client.hpp"

namespace kelbo::ci {
namespace {

using forgejo::testing::FakeForgejo;
using forgejo::testing::kApi;
using ::testing::ElementsAre;

std::string api(const std::string& path) { return kApi + path; }

// The ref goes into the JSON as it is, so it must not contain a quote or a backslash.
std::string run(std::int64_t id, std::int64_t index, const std::string& prettyref) {
  return R"({"id":)" + std::to_string(id) + R"(,"index_in_repo":)" + std::to_string(index) +
         R"(,"prettyref":")" + prettyref + R"(","event":"push","repository":{"id":3}})";
}

// A listing page; total_count is the page's own size unless given.
std::string runList(const std::vector<std::string>& runs, std::int64_t total = -1) {
  std::string body = R"({"workflow_runs":[)";
  for (std::size_t i = 0; i < runs.size(); ++i) body += (i ? "," : "") + runs[i];
  // A larger total lets a page claim that more records follow; without one, the page is the
  // complete list.
  if (total < 0) total = static_cast<std::int64_t>(runs.size());
  return body + R"(],"total_count":)" + std::to_string(total) + "}";
}

// A page of `count` tasks of `total`; the first `matching` belong to `run`, the rest to
// `other_run`.
std::string taskPage(int count, int matching, std::int64_t run, std::int64_t other_run,
                     int first_id, std::int64_t total) {
  // Ids count down from first_id: 50 tasks from 1000 run down to 951. When run and other_run are
  // equal, every task on the page matches.
  std::vector<std::string> tasks;
  for (int i = 0; i < count; ++i) {
    tasks.push_back(R"({"id":)" + std::to_string(first_id - i) + R"(,"name":"job","run_number":)" +
                    std::to_string(i < matching ? run : other_run) + R"(,"status":"success"})");
  }
  // Task pages use the same JSON keys as run pages, workflow_runs included, so the same builder
  // serves both.
  return runList(tasks, total);
}

std::string tasksPagePath(int page) {
  return api("repos/o/r/actions/tasks?limit=50&page=" + std::to_string(page));
}

// Order and duplicates are kept, so ElementsAre checks both.
std::vector<std::int64_t> ids(const auto& records) {
  std::vector<std::int64_t> out;
  for (const auto& record : records) out.push_back(record.ID);
  return out;
}

// The slashes of refs/heads/ are encoded too, and a space becomes a plus. The branch x&limit=1
// shows that a name cannot add a parameter of its own. An empty branch still sends the bare
// prefix.
TEST(RunsForBranch, EscapesTheRefAsAQueryComponent) {
  struct Case {
    std::string branch;
    std::string query;
  };
  for (const Case& c :
       {Case{"feat/foo", "refs%2Fheads%2Ffeat%2Ffoo"}, Case{"a b", "refs%2Fheads%2Fa+b"},
        Case{"x&limit=1", "refs%2Fheads%2Fx%26limit%3D1"}, Case{"", "refs%2Fheads%2F"}}) {
    // A new fake for each case keeps the list of requested URLs down to that case's single
    // request.
    FakeForgejo forgejo;
    const std::string url = api("repos/o/r/actions/runs?ref=" + c.query + "&limit=20&page=1");
    forgejo.http->answer(url, 200, runList({run(1, 7, c.branch)}));
    auto runs = runsForBranch(forgejo.client, c.branch);
    ASSERT_TRUE(runs.ok()) << c.branch;
    EXPECT_THAT(ids(*runs), ElementsAre(1));
    EXPECT_THAT(forgejo.http->urls(), ElementsAre(url));
  }
}

// Before Forgejo 15 the listing ignores `ref` and has no order: every run is read and the
// branch's picked out, newest first; a tag of the branch's name is not the branch.
TEST(RunsForBranch, ReadsEveryRunWhenTheServerIgnoredTheFilter) {
  FakeForgejo forgejo;
  // Its short ref equals the branch name; only the full ref inside the event payload tells it
  // apart as a tag. Id 5 must therefore be missing from the result.
  const std::string tag_run =
      R"({"id":5,"index_in_repo":5,"prettyref":"feat","event_payload":"{\"ref\":\"refs/tags/feat\"}"})";
  // The reply includes a run of main although feat was asked for, which shows that the filter had
  // no effect.
  forgejo.http->answer(api("repos/o/r/actions/runs?ref=refs%2Fheads%2Ffeat&limit=20&page=1"), 200,
                       runList({run(1, 1, "main"), run(2, 2, "feat")}, 3 + 50));
  // Three runs and 47 fillers make a full page of 50, so the total of 53 calls for a second page
  // with the last three.
  std::vector<std::string> first_page{run(1, 1, "main"), run(2, 2, "feat"), run(3, 3, "#4")};
  for (int i = 0; i < 47; ++i) first_page.push_back(run(100 + i, 100 + i, "main"));
  forgejo.http->answer(api("repos/o/r/actions/runs?limit=50&page=1"), 200, runList(first_page, 53));
  forgejo.http->answer(api("repos/o/r/actions/runs?limit=50&page=2"), 200,
                       runList({run(4, 4, "feat"), tag_run, run(6, 6, "feat")}, 53));
  auto runs = runsForBranch(forgejo.client, "feat");
  ASSERT_TRUE(runs.ok()) << runs.error().message();
  EXPECT_THAT(ids(*runs), ElementsAre(6, 4, 2));
  // One filtered request, then two pages of the unfiltered listing.
  EXPECT_EQ(forgejo.http->requests().size(), 3u);
}

TEST(RunsForPR, AppendsOnlyThePullRequestsOwnRunsTheBranchListLacks) {
  FakeForgejo forgejo;
  forgejo.http->answer(api("repos/o/r/actions/runs?ref=refs%2Fheads%2Ffeat&limit=20&page=1"), 200,
                       runList({run(5, 50, "feat"), run(4, 49, "feat"), run(5, 50, "feat")}));
  // Only an exact #42 counts, so #420 is passed over. Run 5 is already in the branch list, and run
  // 9 is added once although it is listed twice. The additions go at the end even where they are
  // newer: 9 and 6 come after 4.
  forgejo.http->answer(api("repos/o/r/actions/runs?limit=50&page=1"), 200,
                       runList({run(9, 60, "#42"), run(8, 59, "#420"), run(5, 50, "#42"),
                                run(7, 58, "main"), run(6, 57, "#42"), run(9, 60, "#42")}));
  auto runs = runsForPR(forgejo.client, 42, "feat");
  ASSERT_TRUE(runs.ok()) << runs.error().message();
  // A complete list is put newest first; duplicates are kept.
  EXPECT_THAT(ids(*runs), ElementsAre(5, 5, 4, 9, 6));
}

// The branch listing is asked first and the general one second; an error from either becomes the
// result, with the status and the unchanged body in its message. In the second half the empty
// branch list is a success, and the later 403 still fails the whole query.
TEST(RunsForPR, PassesEitherFailureUp) {
  FakeForgejo first_fails;
  first_fails.http->answer(api("repos/o/r/actions/runs?ref=refs%2Fheads%2F&limit=20&page=1"), 500,
                           "boom");
  auto runs = runsForPR(first_fails.client, 1, "");
  ASSERT_FALSE(runs.ok());
  EXPECT_EQ(runs.error().message(), "HTTP 500: boom");

  FakeForgejo second_fails;
  second_fails.http->answer(api("repos/o/r/actions/runs?ref=refs%2Fheads%2F&limit=20&page=1"), 200,
                            runList({}));
  second_fails.http->answer(api("repos/o/r/actions/runs?limit=50&page=1"), 403, "forbidden\n");
  runs = runsForPR(second_fails.client, 1, "");
  ASSERT_FALSE(runs.ok());
  EXPECT_EQ(runs.error().message(), "HTTP 403: forbidden\n");
}

// The number asked for is the run's index in the repository, while the id returned is 3. A reply
// holding run 900 counts as not found, so the query does not rely on the server having applied the
// filter.
TEST(RunByIndex, TakesOnlyTheRunWithTheNumberAskedFor) {
  struct Case {
    std::string reply;
    bool found;
  };
  for (const Case& c : {Case{runList({run(3, 862, "main")}), true}, Case{runList({}), false},
                        Case{runList({run(4, 900, "main")}), false}}) {
    FakeForgejo forgejo;
    forgejo.http->answer(api("repos/o/r/actions/runs?run_number=862&limit=1&page=1"), 200, c.reply);
    auto got = runByIndex(forgejo.client, 862);
    // Has to end the test on a mismatch, because reading the side a result does not hold would end
    // the process.
    ASSERT_EQ(got.ok(), c.found) << c.reply;
    if (c.found)
      EXPECT_EQ(got->ID, 3);
    else
      EXPECT_EQ(got.error().message(), "run 862 not found");
  }
}

TEST(TasksForRun, FollowsPagesWhileTheListingIsWithinReach) {
  FakeForgejo forgejo;
  // A full page ending at run 762 (100 below) leads on; one ending at 761 ends the search.
  forgejo.http->answer(tasksPagePath(1), 200, taskPage(50, 2, 862, 762, 1000, 500));
  // The last task here belongs to run 761, which is 101 below 862, so no third page is requested
  // although the total of 500 claims more. The matches are 1000 and 999 from the first page and
  // 900 from this one.
  forgejo.http->answer(tasksPagePath(2), 200, taskPage(50, 1, 862, 761, 900, 500));
  auto tasks = tasksForRun(forgejo.client, 862);
  ASSERT_TRUE(tasks.ok()) << tasks.error().message();
  EXPECT_THAT(ids(*tasks), ElementsAre(1000, 999, 900));
  EXPECT_EQ(forgejo.http->requests().size(), 2u);
}

TEST(TasksForRun, ReadsUntilEveryTaskWasListedOrAPageIsEmpty) {
  // A server whose page cap (20) is below what is asked for: short pages are not the end.
  FakeForgejo capped;
  // No task on this page matches, yet the search goes on. The pages hold 20, 20 and 5 tasks, which
  // reaches the total of 45 and ends it. The matches are the 20 and 5 of the last two pages.
  capped.http->answer(tasksPagePath(1), 200, taskPage(20, 0, 862, 863, 100, 45));
  capped.http->answer(tasksPagePath(2), 200, taskPage(20, 1, 862, 862, 80, 45));
  capped.http->answer(tasksPagePath(3), 200, taskPage(5, 5, 862, 862, 60, 45));
  auto tasks = tasksForRun(capped.client, 862);
  ASSERT_TRUE(tasks.ok()) << tasks.error().message();
  EXPECT_EQ(tasks->size(), 25u);
  EXPECT_EQ(capped.http->requests().size(), 3u);

  // The total claims 80 tasks but only 50 are ever listed. The empty page ends the loop, and
  // finding no match is a success with an empty list.
  FakeForgejo empty_page;
  empty_page.http->answer(tasksPagePath(1), 200, taskPage(50, 0, 862, 863, 100, 80));
  empty_page.http->answer(tasksPagePath(2), 200, R"({"workflow_runs":[],"total_count":80})");
  tasks = tasksForRun(empty_page.client, 862);
  ASSERT_TRUE(tasks.ok());
  EXPECT_TRUE(tasks->empty());
  EXPECT_EQ(empty_page.http->requests().size(), 2u);
}

TEST(TasksForRun, ReadsAtMostTenPages) {
  FakeForgejo forgejo;
  // Eleven pages are prepared so that a request beyond the limit would get an answer and show up
  // in the count. The total of 5000 would need 100 pages; ten pages of 50 matching tasks give 500.
  for (int page = 1; page <= 11; ++page)
    forgejo.http->answer(tasksPagePath(page), 200,
                         taskPage(50, 1, 862, 862, 5000 - page * 50, 5000));
  auto tasks = tasksForRun(forgejo.client, 862);
  ASSERT_TRUE(tasks.ok());
  EXPECT_EQ(tasks->size(), 500u);
  EXPECT_EQ(forgejo.http->requests().size(), 10u);
}

TEST(TasksForRun, AFailingPageDropsWhatWasGathered) {
  FakeForgejo forgejo;
  // All 50 tasks match, but the total of 100 makes the second page necessary. Its failure is
  // returned in place of a partial list.
  forgejo.http->answer(tasksPagePath(1), 200, taskPage(50, 50, 862, 862, 100, 100));
  forgejo.http->answer(tasksPagePath(2), 502, "bad gateway");
  auto tasks = tasksForRun(forgejo.client, 862);
  ASSERT_FALSE(tasks.ok());
  EXPECT_EQ(tasks.error().message(), "HTTP 502: bad gateway");
}

TEST(PrBranch, ReadsTheHeadRefAndToleratesItsAbsence) {
  FakeForgejo forgejo;
  forgejo.http->answer(api("repos/o/r/pulls/42"), 200,
                       R"({"number":42,"head":{"ref":"feat/foo","sha":"abc"}})");
  // Without a head object the branch is an empty string and not an error, so a caller has to check
  // for empty as well as for failure.
  forgejo.http->answer(api("repos/o/r/pulls/43"), 200, R"({"number":43})");
  auto branch = prBranch(forgejo.client, 42);
  ASSERT_TRUE(branch.ok());
  EXPECT_EQ(*branch, "feat/foo");
  branch = prBranch(forgejo.client, 43);
  ASSERT_TRUE(branch.ok());
  EXPECT_EQ(*branch, "");
}

}  // namespace
}  // namespace kelbo::ci

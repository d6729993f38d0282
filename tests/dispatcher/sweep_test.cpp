/*
 * Checks the sweep that reads a repository's comments back and acts on commands whose delivery was
 * lost. A fake source serves comments and pull requests and records what was asked of it, while
 * the harness supplies a two-slot dispatcher and a clock that the tests move by hand. A sweep
 * lists comments from somewhat before its position, skips those already handled, passes the rest
 * to the dispatcher, and moves the position on success. The last test exercises the record of
 * handled comments directly, without a sweep.
 */
#include "dispatcher/sweep.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fakes.hpp"
#include "forgejo/issue_records.hpp"

namespace kelbo::dispatcher {
namespace {

using std::chrono::seconds;
using testing::commentEvent;

// The repository as the sweep reads it: a listing that answers every `since` alike.
class FakeSweepSource final : public SweepSource {
 public:
  Result<std::vector<forgejo::IssueComment>> commentsUpdatedSince(TimePoint since) override {
    // Recorded before the failure check, so a failed listing counts as an attempt too.
    asked.push_back(since);
    if (!listingFails.empty()) return Error(listingFails);
    return comments;
  }
  Result<forgejo::IssueFacts> issue(std::int64_t number) override {
    issuesRead.push_back(number);
    // The number is noted even when the read fails. The default failingIssue of 0 matches none of
    // the issues used here.
    if (number == failingIssue) return Error("issue read failed");
    return forgejo::IssueFacts{number, "Issue " + std::to_string(number), "open", {}};
  }
  Result<std::optional<forgejo::PullRequestFacts>> pullRequest(std::int64_t number) override {
    pullsRead.push_back(number);
    const auto found = pulls.find(number);
    // An unknown number is a plain issue: the read succeeds with an empty optional, which differs
    // from a failed read.
    if (found == pulls.end()) return std::optional<forgejo::PullRequestFacts>();
    return std::optional<forgejo::PullRequestFacts>(found->second);
  }

  void add(std::int64_t id, std::int64_t issue, std::string body, TimePoint created,
           std::string user = "ana") {
    forgejo::IssueComment comment;
    comment.ID = id;
    comment.IssueURL = "https://f.test/o/r/issues/" + std::to_string(issue);
    comment.User.Login = std::move(user);
    comment.Body = std::move(body);
    // Cut to whole seconds, which is why the tests also floor the times they compare with. Created
    // and Updated are equal, so a test of an edited comment rests on its creation time.
    comment.Created = forgejo::utcSecond(created);
    comment.Updated = comment.Created;
    comments.push_back(comment);
  }

  std::vector<forgejo::IssueComment> comments;
  std::map<std::int64_t, forgejo::PullRequestFacts> pulls;
  std::string listingFails;
  std::int64_t failingIssue = 0;
  std::vector<TimePoint> asked;
  std::vector<std::int64_t> issuesRead;
  std::vector<std::int64_t> pullsRead;
};

// The callbacks in settings capture this, so a harness must stay where it was built. The clock
// reads now at each call, which lets a test advance time by changing the member between sweeps.
struct SweepHarness {
  SweepHarness() {
    settings.position = position;
    settings.store = std::make_shared<MemoryStateStore>();
    settings.now = [this] { return now; };
    settings.log = [this](const LogEvent& event) { harness.log.add(event); };
  }
  Sweeper sweeper() { return Sweeper(*harness.dispatcher, source, settings); }
  std::vector<std::string> historyKinds() {
    std::vector<std::string> kinds;
    const Result<std::vector<HistoryEntry>> history = harness.dispatcher->history(50);
    for (const HistoryEntry& entry : *history) kinds.push_back(entry.kind);
    // The dispatcher lists the newest entry first; reversed, the kinds read in the order in which
    // things happened.
    std::reverse(kinds.begin(), kinds.end());
    return kinds;
  }

  testing::Harness harness{{{"slot-1", "http://a"}, {"slot-2", "http://b"}}};
  std::shared_ptr<FakeSweepSource> source = std::make_shared<FakeSweepSource>();
  const TimePoint position = testing::SteppingClock::start() + seconds(3600);
  // Computed from position, so it has to be declared after it.
  TimePoint now = position + seconds(300);
  SweepSettings settings;
};

TEST(Sweep, ReadsBackAndActsOnlyOnCommandsCreatedSinceAndNeverHandled) {
  SweepHarness h;
  // The earliest creation time that counts. Comment 1 lies one second before it and is skipped;
  // comment 2 lies five seconds after it and is skipped because it was delivered.
  const TimePoint since = std::chrono::floor<seconds>(h.position - kSweepReadBack);
  h.source->add(1, 3, "/claude old, edited since", since - seconds(1));
  h.source->add(2, 3, "/claude already delivered", since + seconds(5));
  h.source->add(3, 3, "just talk", h.position + seconds(1));
  h.source->add(4, 3, "/claude fix the build", h.position + seconds(2));
  h.source->add(5, 8, "/claude write docs", h.position + seconds(3));
  h.source->add(6, 3, "/claude and the tests", h.position + seconds(4));
  // An edit during the page walk shifts the later pages by one: a comment comes twice.
  h.source->comments.push_back(h.source->comments[4]);
  wire::wakeupEvent delivered = commentEvent(3, "/claude already delivered");
  delivered.CommentID = 2;
  h.harness.dispatcher->handleIssueComment(delivered);

  Sweeper sweeper = h.sweeper();
  ASSERT_TRUE(sweeper.sweep());
  EXPECT_EQ(h.source->asked, std::vector<TimePoint>{since});
  EXPECT_EQ(h.source->issuesRead, (std::vector<std::int64_t>{3, 8}));  // once per issue
  // The first pair comes from the delivery. Then comment 4 follows up on issue 3, comment 5 gets a
  // slot for issue 8, and comment 6 follows up on issue 3 again. The repeated copy of comment 5
  // adds nothing.
  EXPECT_EQ(h.historyKinds(),
            (std::vector<std::string>{"command", "assigned", "swept", "follow_up", "swept",
                                      "assigned", "swept", "follow_up"}));
  EXPECT_EQ(sweeper.position(), h.now);

  // The next sweep reads back over the same comments and acts on none of them again.
  const std::size_t calls = h.harness.transport->calls().size();
  h.now += seconds(300);
  ASSERT_TRUE(sweeper.sweep());
  // The start is reckoned from the position the first sweep left, 300 seconds after the original
  // one, and not from the clock at the second sweep.
  EXPECT_EQ(h.source->asked.back(),
            std::chrono::floor<seconds>(h.position + seconds(300) - kSweepReadBack));
  EXPECT_EQ(h.harness.transport->calls().size(), calls);
  // A delivery of a comment the sweep acted on is a duplicate.
  wire::wakeupEvent late = commentEvent(8, "/claude write docs");
  late.CommentID = 5;
  h.harness.dispatcher->handleIssueComment(late);
  EXPECT_EQ(h.historyKinds().back(), history_kind::kDuplicate);
  EXPECT_EQ(h.harness.transport->calls().size(), calls);
}

TEST(Sweep, CommentsFromBeforeReadingBeganNeverCount) {
  SweepHarness h;
  // The read-back alone would let this comment in, as it is just 20 seconds older than the
  // position; notBefore is the limit that keeps it out.
  h.settings.notBefore = h.position;
  h.source->add(1, 3, "/claude written just before", h.position - seconds(20));
  h.now = h.position + seconds(5);  // so the second sweep's read-back still reaches it
  Sweeper sweeper = h.sweeper();
  ASSERT_TRUE(sweeper.sweep());
  ASSERT_TRUE(sweeper.sweep());
  // Proves that the second listing reached back past the comment, so the empty history is due to
  // notBefore.
  EXPECT_LE(h.source->asked.back(), h.position - seconds(20));
  EXPECT_TRUE(h.historyKinds().empty());
}

TEST(Sweep, AFailedReadLeavesThePositionForTheNextSweep) {
  SweepHarness h;
  h.source->add(4, 3, "/claude fix the build", h.position + seconds(2));
  h.source->add(5, 8, "/claude write docs", h.position + seconds(3));
  h.source->listingFails = "Forgejo returned HTTP 500: boom";
  Sweeper sweeper = h.sweeper();
  sweeper.sweepAndLog();
  EXPECT_EQ(sweeper.position(), h.position);
  EXPECT_EQ(h.harness.log.lines().back(),
            "dispatcher: sweep failed: listing comments: Forgejo returned HTTP 500: boom; "
            "retrying at the next interval");

  // The title of the second command cannot be read: the first is acted on, once.
  h.source->listingFails.clear();
  h.source->failingIssue = 8;
  // Comment 4 has been acted on by the time the read for issue 8 fails. The position must still
  // not move, or comment 5 would be passed over.
  EXPECT_FALSE(sweeper.sweep());
  EXPECT_EQ(sweeper.position(), h.position);
  h.source->failingIssue = 0;
  ASSERT_TRUE(sweeper.sweep());
  // The first and third listings start at the same time, because neither failure moved the
  // position. Comment 4 is therefore read again, yet the history shows it once.
  EXPECT_EQ(h.source->asked[0], h.source->asked[2]);
  EXPECT_EQ(h.historyKinds(), (std::vector<std::string>{"swept", "assigned", "swept", "assigned"}));
  // Two sweeps failed but the counter stands at 1: the failure inside sweepAndLog is counted,
  // while the one returned by sweep goes to the caller.
  EXPECT_EQ(h.harness.dispatcher->metricsExposition({}).find(
                "kelbo_dispatcher_sweep_failures_total 1\n") != std::string::npos,
            true);
}

TEST(Sweep, ASlotWhosePullRequestClosedIsStopped) {
  SweepHarness h;
  h.harness.dispatcher->handleIssueComment(commentEvent(5, "/claude review"));
  h.harness.dispatcher->handleIssueComment(commentEvent(6, "/claude plain issue"));
  // Issue 5 becomes a closed pull request after its slot was assigned. Issue 6 has no entry, so it
  // reads as a plain issue and keeps its slot.
  h.source->pulls[5] = {5, "closed", true};
  Sweeper sweeper = h.sweeper();
  ASSERT_TRUE(sweeper.sweep());
  // Sorted because the order in which busy slots are looked up does not matter here.
  std::sort(h.source->pullsRead.begin(), h.source->pullsRead.end());
  EXPECT_EQ(h.source->pullsRead, (std::vector<std::int64_t>{5, 6}));
  const SlotListing listing = h.harness.dispatcher->listSlots();
  const auto busy = std::count_if(listing.slots.begin(), listing.slots.end(),
                                  [](const slotState& slot) { return slot.Status == kStatusBusy; });
  EXPECT_EQ(busy, 1);
  EXPECT_EQ(h.historyKinds().back(), history_kind::kStopped);
  // Nothing found costs one listing and one read per busy slot.
  EXPECT_EQ(h.source->asked.size(), 1u);
  EXPECT_TRUE(h.source->issuesRead.empty());
}

// Without an ID a delivery can be matched to a swept comment just by its content, and each match
// is used up once. With equal texts, the first counterpart is therefore a repeat and the second is
// new. Once an ID is known, that ID decides.
TEST(HandledComments, OneDeliveryWithoutAnIdMatchesOneSweptComment) {
  const SteadyTime at{};
  wire::wakeupEvent delivered = commentEvent(7, "/claude go");
  wire::wakeupEvent first = delivered;
  first.CommentID = 11;
  wire::wakeupEvent second = delivered;
  second.CommentID = 12;
  {
    HandledComments handled;  // delivered, then swept twice: the second comment is new
    EXPECT_TRUE(handled.firstTime(delivered, at));
    EXPECT_FALSE(handled.firstSweep(first, at));
    EXPECT_TRUE(handled.firstSweep(second, at));
    // Comment 12 was recorded by the line above, so its ID is now recognised.
    EXPECT_FALSE(handled.firstSweep(second, at));
  }
  {
    HandledComments handled;  // swept, then delivered twice: the second delivery is new
    EXPECT_TRUE(handled.firstSweep(first, at));
    EXPECT_FALSE(handled.firstTime(delivered, at));
    EXPECT_TRUE(handled.firstTime(delivered, at));
    EXPECT_FALSE(handled.firstTime(first, at));
  }
  {
    HandledComments handled;  // a match waits no longer than the horizon
    EXPECT_TRUE(handled.firstTime(delivered, at));
    // The limit itself is already too late: at exactly kMatchHorizon the delivery no longer
    // matches, and the comment counts as new.
    EXPECT_TRUE(handled.firstSweep(first, at + HandledComments::kMatchHorizon));
  }
}

}  // namespace
}  // namespace kelbo::dispatcher

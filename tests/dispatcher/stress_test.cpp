// Many deliveries, stops, releases and broadcasts at once, checked from the slots' side.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "dispatcher/operator_endpoints.hpp"
#include "dispatcher/state/sqlite_state_store.hpp"
#include "dispatcher/sweep.hpp"
#include "fakes.hpp"
#include "forgejo/issue_records.hpp"

namespace kelbo::dispatcher {
namespace {

// The transport compares against this name, and the releases below pick other slots.
constexpr const char* kHungSlot = "slot-hung";

// Slot listeners that remember which issue each slot holds and report any double booking.
// kHungSlot answers nothing until its time-out, a few milliseconds here.
class WatchingTransport final : public SlotTransport {
 public:
  Status postToSlot(const SlotConfig& slot, std::string_view message) override {
    // Handled before the lock is taken: sleeping with the mutex held would stall the calls to
    // every other slot as well.
    if (slot.Name == kHungSlot) return hang();
    std::lock_guard<std::mutex> guard(mutex_);
    const std::string text(message);
    const std::int64_t issue = issueOf(text);
    // A stop frees the slot whether or not the message arrives.
    if (text.find(R"("event":"stop")") != std::string::npos) holds_.erase(slot.Name);
    // Drawn after a stop has been noted but before a dispatch is. A dispatch that fails leaves
    // holds_ as it was, since the dispatcher is told that the slot did not take the work.
    if (fails()) return Error("slot returned HTTP 503: flaky");
    if (text.find(R"("event":"dispatch")") != std::string::npos) {
      ++dispatches_;
      const auto held = holds_.find(slot.Name);
      if (held != holds_.end() && held->second == issue) return success();  // a follow-up
      if (held != holds_.end()) {
        // A release is noted before the dispatcher hears of it, so each one excuses one change.
        if (releases_[slot.Name] > 0) {
          // One release pays for one change of issue. If slot-1 holds 7 and is released once, a
          // dispatch of 9 lowers the count from 1 to 0, and a further dispatch of 12 is then a
          // violation.
          --releases_[slot.Name];
        } else {
          violations_.push_back(slot.Name + " dispatched twice without release: " + text);
        }
      }
      // The same issue on another slot is a violation unless that slot has a release outstanding,
      // because its entry in holds_ may then be out of date. The release is not used up here; it
      // still has to excuse that slot's own next change.
      for (const auto& [name, other] : holds_) {
        if (name != slot.Name && other == issue && releases_[name] == 0) {
          violations_.push_back("two slots on " + text);
        }
      }
      holds_[slot.Name] = issue;
    }
    return success();
  }
  Status verifySlotIdentity(const SlotConfig& slot) override {
    // Identity checks hang and fail like posts do, and the hang again comes before the lock.
    if (slot.Name == kHungSlot) return hang();
    std::lock_guard<std::mutex> guard(mutex_);
    return fails() ? Status(Error("healthz unreachable: flaky")) : success();
  }
  // Called before the dispatcher is told of the release.
  void released(const std::string& slot) {
    // Leaves holds_ alone: the old issue stays noted until the next dispatch or stop for that
    // slot, and the count tells postToSlot that the entry may be stale.
    std::lock_guard<std::mutex> guard(mutex_);
    ++releases_[slot];
  }
  std::vector<std::string> violations() {
    std::lock_guard<std::mutex> guard(mutex_);
    return violations_;
  }
  int dispatches() {
    std::lock_guard<std::mutex> guard(mutex_);
    return dispatches_;
  }
  // Non-zero, and different for each call, while a call to the hung slot is waiting.
  std::uint64_t hungCall() const { return hungCall_.load(); }

 private:
  // Runs without mutex_, so its state is atomic. Numbers start at 1, which keeps 0 free to mean
  // that no call is waiting. A reader that sees the same non-zero number before and after its work
  // knows that the work fitted inside one hang.
  Status hang() {
    hungCall_.store(++hungCalls_);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hungCall_.store(0);
    return Error("slot call timed out");
  }
  // True for one draw in twenty on average. The generator is not thread-safe, so callers must hold
  // mutex_.
  bool fails() { return std::uniform_int_distribution<int>(0, 19)(random_) == 0; }
  // The searched text is 8 characters long, so the number starts at at + 8, and stoll stops at the
  // first character that is not a digit: "issue":144,"repo" gives 144. A message without the field
  // gives -1.
  static std::int64_t issueOf(const std::string& text) {
    const std::size_t at = text.find(R"("issue":)");
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + 8));
  }

  std::mutex mutex_;
  // The fixed seed repeats the same series of draws in each run; which call gets which draw still
  // depends on the threads.
  std::mt19937 random_{7};
  // The issue last dispatched to each slot, erased by a stop but not by a release.
  std::map<std::string, std::int64_t> holds_;
  // Releases noted per slot and not yet used to excuse a change of issue.
  std::map<std::string, int> releases_;
  std::vector<std::string> violations_;
  int dispatches_ = 0;
  std::atomic<std::uint64_t> hungCalls_{0};
  std::atomic<std::uint64_t> hungCall_{0};
};

// Each run once with the state in memory and once written through to a state file.
class DispatcherStress : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam()) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "kelbo-stress-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs the string's own buffer.
    // The member is set only once this has succeeded, which leaves TearDown nothing to remove
    // after a failure.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
  }
  void TearDown() override {
    if (!directory.empty()) std::filesystem::remove_all(directory);
  }
  // The store for this run (null: memory); slots that fail are tried again at once.
  DispatcherOptions options() {
    DispatcherOptions chosen;
    // With no wait, a slot that failed by chance is soon back in use; otherwise the one-in-twenty
    // failures could idle the slots and thin out the traffic.
    chosen.slotRetryAfter = std::chrono::milliseconds(0);
    if (GetParam()) chosen.store = openFile();
    return chosen;
  }
  std::shared_ptr<StateStore> openFile() {
    auto store = openSqliteStateStore((directory / "state.db").string());
    EXPECT_TRUE(store) << store.error().message();
    return std::move(store).value();
  }
  // What the file holds is what memory holds.
  void expectFileMatches(Dispatcher& dispatcher) {
    // Call this once traffic and drains have ended. The file and the memory are read one after the
    // other, so a change in between would look like a mismatch.
    if (!GetParam()) return;
    // Opens the file a second time, beside the dispatcher's own store, so the comparison sees what
    // was really written.
    const Result<SavedState> saved = openFile()->load();
    ASSERT_TRUE(saved);
    std::map<std::string, std::pair<std::string, std::int64_t>> in_file;
    for (const SlotRecord& record : saved->slots) {
      // A settled slot has no pending operation left in its record.
      EXPECT_FALSE(record.pending.has_value()) << record.name;
      in_file[record.name] = {record.status, record.issue};
    }
    std::map<std::string, std::pair<std::string, std::int64_t>> in_memory;
    for (const slotState& slot : dispatcher.listSlots().slots) {
      in_memory[slot.Config.Name] = {slot.Status, slot.AssignedIssue};
    }
    // Keyed by slot name, so the order of the slots does not matter. The queues below are compared
    // as lists, because their order decides who is served next.
    EXPECT_EQ(in_file, in_memory);
    std::vector<std::int64_t> file_queue;
    std::vector<std::int64_t> memory_queue;
    for (const queuedWork& work : saved->queue) file_queue.push_back(work.Evt.Issue);
    for (const queuedWork& work : dispatcher.listQueue()) memory_queue.push_back(work.Evt.Issue);
    EXPECT_EQ(file_queue, memory_queue);
  }

  // Stays empty in the in-memory runs, which is how TearDown knows there is nothing to delete.
  std::filesystem::path directory;
};

INSTANTIATE_TEST_SUITE_P(Store, DispatcherStress, ::testing::Values(false, true),
                         [](const auto& run) { return run.param ? "StateFile" : "Memory"; });

// Eight threads make 1200 calls for 40 issues on five slots, one of them hung, so requests have to
// queue. Afterwards the log lines and comments are counted against the number of requests: a lost
// request leaves the totals short, and one handled twice makes them too high.
TEST_P(DispatcherStress, ConcurrentTrafficNeverDoubleBooksOrLosesARequest) {
  constexpr int kThreads = 8;
  constexpr int kOperationsPerThread = 150;
  constexpr int kIssues = 40;
  auto transport = std::make_shared<WatchingTransport>();
  auto commenter = std::make_shared<testing::FakeCommenter>();
  // Declared before the dispatcher, whose log callback refers to it, so that it is destroyed
  // later.
  testing::LogRecorder log;
  std::vector<SlotConfig> slots;
  for (int i = 1; i <= 4; ++i) slots.push_back({"slot-" + std::to_string(i), "http://s"});
  slots.push_back({kHungSlot, "http://hung"});
  auto drains = std::make_shared<ThreadTaskStarter>();
  auto dispatcher =
      NewDispatcher("o/r", "http://self", "http://relay", slots,
                    {commenter, transport, drains, [] { return std::chrono::system_clock::now(); },
                     [&](const LogEvent& event) { log.add(event); }},
                    options());

  // Listings taken from start to end of one call to the hung slot: they never wait for it.
  std::atomic<bool> traffic_done{false};
  // A plain int is enough: the lister thread alone writes it, and it is read after that thread is
  // joined.
  int listings_during_hung_calls = 0;
  std::thread lister([&] {
    while (!traffic_done.load()) {
      const std::uint64_t call = transport->hungCall();
      if (call == 0) continue;
      (void)dispatcher->listSlots();
      (void)dispatcher->listQueue();
      (void)dispatcher->history(10);
      // An unchanged number means that all three listings began and ended while one call hung. If
      // that call ended or another began meanwhile, the round is not counted.
      if (transport->hungCall() == call) ++listings_during_hung_calls;
    }
  });

  std::atomic<int> requests{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // One generator per thread, seeded by its index: each thread makes the same calls in each
      // run, and just the interleaving varies.
      std::mt19937 random(static_cast<unsigned>(t));
      for (int n = 0; n < kOperationsPerThread; ++n) {
        const int choice = std::uniform_int_distribution<int>(0, 99)(random);
        const std::int64_t issue = std::uniform_int_distribution<int>(1, kIssues)(random);
        // Draws 0 to 75 dispatch, 76 to 87 stop, 88 to 97 release and 98 or 99 broadcast.
        if (choice < 76) {
          requests.fetch_add(1);
          dispatcher->dispatchIssue(testing::commentEvent(issue, ""), "req " + std::to_string(n));
        } else if (choice < 88) {
          dispatcher->stopSlotForIssue("o/r", issue);
        } else if (choice < 98) {
          // The remainder picks slot-1 to slot-4: issue 40 gives slot-1 and issue 7 gives slot-4.
          const std::string slot = "slot-" + std::to_string(issue % 4 + 1);
          // Must come first. Once releaseSlot has run, another thread's request may take the slot,
          // and the transport would report a double booking that never happened.
          transport->released(slot);
          dispatcher->releaseSlot(slot);
        } else {
          net::ServerRequest broadcast;
          broadcast.method = "POST";
          broadcast.body = R"({"message":"hello"})";
          // The answer is 200 even when some slots fail or time out.
          EXPECT_EQ(HandleBroadcast(*dispatcher, broadcast).status, 200);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Set after the senders are joined, so the lister runs for as long as there is traffic.
  traffic_done.store(true);
  lister.join();
  // A last drain gives queued work a chance at slots freed late, and waiting for it settles the
  // state before the file is compared.
  dispatcher->startDrainTask();
  drains->waitForAll();
  expectFileMatches(*dispatcher);
  dispatcher.reset();  // waits for every drain

  EXPECT_GT(listings_during_hung_calls, 0);
  EXPECT_EQ(transport->violations(), std::vector<std::string>{});
  std::map<std::string, int> outcomes;
  for (const std::string& line : log.lines()) {
    for (const char* kind : {"dispatcher: assigned", "dispatcher: routed follow-up",
                             "dispatcher: queued", "dispatcher: updated queued",
                             "dispatcher: sticky slot", "dispatcher: queue drain: assigned"}) {
      // Matches at the start of the line only, so a drain's assignment is not taken for a direct
      // one.
      if (line.rfind(kind, 0) == 0) ++outcomes[kind];
    }
  }
  // Each request ends in exactly one of these five outcomes. Drain assignments are left out,
  // because their requests were already counted when they were queued.
  const int placed = outcomes["dispatcher: assigned"] + outcomes["dispatcher: routed follow-up"] +
                     outcomes["dispatcher: queued"] + outcomes["dispatcher: updated queued"] +
                     outcomes["dispatcher: sticky slot"];
  EXPECT_EQ(placed, requests.load());
  int acknowledgements = 0;
  for (const auto& comment : commenter->comments()) {
    if (comment.body != "Stopping work on this issue.") ++acknowledgements;
  }
  // A request is acknowledged once when it arrives and once more if a drain assigns it later: one
  // that waited in the queue accounts for two comments.
  EXPECT_EQ(acknowledgements, requests.load() + outcomes["dispatcher: queue drain: assigned"]);
  // Shows that the run really used the queue; without that the sums above would prove little.
  EXPECT_GT(outcomes["dispatcher: queue drain: assigned"], 0);
  EXPECT_GT(transport->dispatches(), 0);
}

TEST_P(DispatcherStress, FinalStateIsConsistent) {
  auto transport = std::make_shared<WatchingTransport>();
  auto drains = std::make_shared<ThreadTaskStarter>();
  auto dispatcher =
      NewDispatcher("o/r", "http://self", "http://relay",
                    {{"a", "http://a"}, {"b", "http://b"}, {kHungSlot, "http://hung"}},
                    {std::make_shared<testing::FakeCommenter>(), transport, drains,
                     [] { return std::chrono::system_clock::now(); }, [](const LogEvent&) {}},
                    options());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 100; ++n) {
        // Cycles through issues 1 to 12, more than the three slots can hold: n = 5 in thread 1
        // gives 36 % 12 + 1 = 1.
        const std::int64_t issue = (n * 7 + t) % 12 + 1;
        // True for n = 4, 13, 22 and so on up to 94, which makes 11 releases per thread. Even n
        // releases b and odd n releases a.
        if (n % 9 == 4) {
          transport->released(n % 2 ? "a" : "b");
          dispatcher->releaseSlot(n % 2 ? "a" : "b");
        } else {
          dispatcher->dispatchIssue(testing::commentEvent(issue, ""), "x");
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  dispatcher->startDrainTask();
  drains->waitForAll();
  // Shared by both loops, so an insert fails when an issue sits on two slots, twice in the queue,
  // or on a slot and in the queue at once.
  std::set<std::int64_t> held;
  for (const slotState& slot : dispatcher->listSlots().slots) {
    if (slot.Status == "busy") {
      EXPECT_TRUE(held.insert(slot.AssignedIssue).second);
    }
  }
  for (const queuedWork& work : dispatcher->listQueue()) {
    EXPECT_TRUE(held.insert(work.Evt.Issue).second) << work.Evt.Issue;
  }
  EXPECT_EQ(transport->violations(), std::vector<std::string>{});
  expectFileMatches(*dispatcher);
}

// The repository's comments as they are written, for a sweep that runs beside the deliveries.
class GrowingRepository final : public SweepSource {
 public:
  void write(std::int64_t id, std::int64_t issue, const std::string& body) {
    forgejo::IssueComment comment;
    comment.ID = id;
    // The issue number is carried by the end of this address and by no other field.
    comment.IssueURL = "https://f.test/o/r/issues/" + std::to_string(issue);
    comment.User.Login = "ana";
    comment.Body = body;
    comment.Created = forgejo::utcSecond(std::chrono::system_clock::now());
    comment.Updated = comment.Created;
    std::lock_guard<std::mutex> guard(mutex_);
    comments_.push_back(std::move(comment));
  }
  Result<std::vector<forgejo::IssueComment>> commentsUpdatedSince(TimePoint /*since*/) override {
    std::lock_guard<std::mutex> guard(mutex_);
    // Copied under the lock, since deliveries keep appending. The whole list comes back each time,
    // so sweeps meet old comments again and must recognise them.
    return comments_;
  }
  Result<forgejo::IssueFacts> issue(std::int64_t number) override {
    return forgejo::IssueFacts{number, "Issue " + std::to_string(number), "open", {}};
  }
  Result<std::optional<forgejo::PullRequestFacts>> pullRequest(std::int64_t /*number*/) override {
    // No number is a pull request here, so no slot is stopped because one closed.
    return std::optional<forgejo::PullRequestFacts>();
  }

 private:
  std::mutex mutex_;
  std::vector<forgejo::IssueComment> comments_;
};

// 360 comments are each delivered zero to three times while a sweep reads them too. Whichever
// comes first must act, and the others must be recognised by the comment's ID.
TEST_P(DispatcherStress, RepeatedDeliveriesAndASweepBesideThemActOncePerComment) {
  constexpr int kThreads = 6;
  constexpr int kCommentsPerThread = 60;
  auto transport = std::make_shared<WatchingTransport>();
  auto drains = std::make_shared<ThreadTaskStarter>();
  std::vector<SlotConfig> slots;
  for (int i = 1; i <= 4; ++i) slots.push_back({"slot-" + std::to_string(i), "http://s"});
  DispatcherOptions chosen = options();
  // The dispatcher and the sweeper have to share one store, so the in-memory run creates one here
  // instead of leaving it null.
  std::shared_ptr<StateStore> store =
      chosen.store ? chosen.store : std::make_shared<MemoryStateStore>();
  chosen.store = store;
  auto dispatcher =
      NewDispatcher("o/r", "http://self", "http://relay", slots,
                    {std::make_shared<testing::FakeCommenter>(), transport, drains,
                     [] { return std::chrono::system_clock::now(); }, [](const LogEvent&) {}},
                    std::move(chosen));
  auto repository = std::make_shared<GrowingRepository>();
  Sweeper sweeper(*dispatcher, repository,
                  {.position = std::chrono::system_clock::now(),
                   .notBefore = {},
                   .store = store,
                   .now = [] { return std::chrono::system_clock::now(); },
                   .log = [](const LogEvent&) {}});

  std::atomic<bool> traffic_done{false};
  int sweeps = 0;
  std::thread sweeping([&] {
    while (!traffic_done.load()) {
      EXPECT_TRUE(sweeper.sweep());
      ++sweeps;
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t) + 100);
      for (int n = 0; n < kCommentsPerThread; ++n) {
        // Unique across threads, because n + 1 stays below 1000: thread 2 with n = 5 gives 2006.
        // The body repeats the ID, so no two comments have the same text.
        const std::int64_t id = t * 1000 + n + 1;
        const std::int64_t issue = std::uniform_int_distribution<int>(1, 12)(random);
        const std::string body = "/claude job " + std::to_string(id);
        // Written before the deliveries, so a sweep may meet the comment before, between or after
        // its copies.
        repository->write(id, issue, body);
        // Lost (0), delivered once, or repeated by a relay that retries (2, 3).
        const int copies = std::uniform_int_distribution<int>(0, 3)(random);
        wire::wakeupEvent event = testing::commentEvent(issue, body);
        event.CommentID = id;
        for (int copy = 0; copy < copies; ++copy) dispatcher->handleIssueComment(event);
        if (n % 10 == 9) {
          const std::string slot = "slot-" + std::to_string(issue % 4 + 1);
          transport->released(slot);
          dispatcher->releaseSlot(slot);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  traffic_done.store(true);
  sweeping.join();
  // Runs after the last write, so a comment that was never delivered is picked up here at the
  // latest.
  ASSERT_TRUE(sweeper.sweep());  // the lost deliveries' comments, if the sweeps missed them
  dispatcher->startDrainTask();
  drains->waitForAll();
  expectFileMatches(*dispatcher);

  // Every comment is acted on once: each dispatch request is counted as new or as a follow-up.
  const std::string metrics = dispatcher->metricsExposition({});
  // The leading newline and trailing space keep a longer metric name from matching; they are also
  // the 2 added to reach the value. A metric that is absent gives -1.
  const auto sample = [&metrics](const std::string& name) {
    const std::size_t at = metrics.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::stoll(metrics.substr(at + name.size() + 2));
  };
  EXPECT_EQ(sample(R"(kelbo_dispatcher_commands_total{kind="dispatch"})") +
                sample(R"(kelbo_dispatcher_commands_total{kind="follow_up"})"),
            kThreads * kCommentsPerThread);
  // These show that both paths were exercised: the sweep found commands of its own, and repeats
  // were dropped.
  EXPECT_GT(sample("kelbo_dispatcher_swept_total"), 0);
  EXPECT_GT(sample("kelbo_dispatcher_duplicates_total"), 0);
  EXPECT_GT(sweeps, 0);
  EXPECT_EQ(transport->violations(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelbo::dispatcher

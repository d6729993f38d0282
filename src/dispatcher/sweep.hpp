#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "dispatcher/dispatcher.hpp"
#include "dispatcher/log_format.hpp"
#include "dispatcher/state/state_store.hpp"
#include "forgejo/forgejo_client.hpp"

namespace kelbo::dispatcher {

// What the sweep reads of the served repository; tests put a fake in its place.
class SweepSource {
 public:
  virtual ~SweepSource() = default;
  // Every comment updated at or after `since`, oldest created first.
  virtual Result<std::vector<forgejo::IssueComment>> commentsUpdatedSince(TimePoint since) = 0;
  virtual Result<forgejo::IssueFacts> issue(std::int64_t number) = 0;
  // nullopt when `number` is not a pull request.
  virtual Result<std::optional<forgejo::PullRequestFacts>> pullRequest(std::int64_t number) = 0;
};

// Reads through the Forgejo API with the dispatcher's token.
class ForgejoSweepSource final : public SweepSource {
 public:
  ForgejoSweepSource(forgejo::forgejoClient forgejo, std::string repo)
      : forgejo_(std::move(forgejo)), repo_(std::move(repo)) {}

  Result<std::vector<forgejo::IssueComment>> commentsUpdatedSince(TimePoint since) override {
    return forgejo_.commentsUpdatedSince(repo_, since);
  }
  Result<forgejo::IssueFacts> issue(std::int64_t number) override {
    return forgejo_.issue(repo_, number);
  }
  Result<std::optional<forgejo::PullRequestFacts>> pullRequest(std::int64_t number) override {
    return forgejo_.pullRequest(repo_, number);
  }

 private:
  const forgejo::forgejoClient forgejo_;
  const std::string repo_;
};

// How far back each sweep reads before its position: Forgejo's `since` has whole seconds and
// filters on the update time, and its clock may differ a little from this one.
inline constexpr std::chrono::seconds kSweepReadBack{60};

struct SweepSettings {
  TimePoint position;  // where the first sweep starts
  // Comments created before this are never acted on: where reading began, when the state
  // file was created or else when the process started.
  std::optional<TimePoint> notBefore;
  std::shared_ptr<StateStore> store;
  std::function<TimePoint()> now;
  LogSink log;
};

// Catches up on what deliveries missed: /claude comments never handled, and pull requests
// closed while a slot works on them. Runs on one thread at a time (a PeriodicTask), never
// under the dispatcher's lock.
class Sweeper {
 public:
  Sweeper(Dispatcher& dispatcher, std::shared_ptr<SweepSource> source, SweepSettings settings);

  // One sweep: reads the comments since the position less kSweepReadBack, hands each /claude
  // comment created since then and not yet handled to the dispatcher, stops the slots of
  // closed pull requests, and moves the position to this sweep's start. On a failure the
  // position stays, so the next sweep reads the same again.
  Status sweep();
  // sweep(), logging and counting a failure.
  void sweepAndLog();
  [[nodiscard]] TimePoint position() const { return position_; }

 private:
  // The issue's title, looked up once per sweep.
  Result<std::string> titleOf(std::int64_t issue, std::map<std::int64_t, std::string>& titles);
  Status actOnComments(const std::vector<forgejo::IssueComment>& comments, TimePoint since);
  Status stopClosedPullRequests();

  Dispatcher& dispatcher_;
  const std::shared_ptr<SweepSource> source_;
  SweepSettings settings_;
  TimePoint position_;
};

// Where sweeping starts: the saved position, or else now, saved at once; comments older than
// the first position a state file saved (or, without one, than now) are never acted on, though
// each sweep reads back before its position.
SweepSettings startingSweep(const SavedState& saved, std::shared_ptr<StateStore> store,
                            std::function<TimePoint()> now, LogSink log);

}  // namespace kelbo::dispatcher

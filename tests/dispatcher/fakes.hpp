#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "dispatcher/dispatcher.hpp"

namespace kelbo::dispatcher::testing {

struct SlotCall {
  std::string slot;
  std::string kind;  // "healthz" or "wakeup"
  std::string message;
};

// Slot listeners that behave as each test sets them up; every call is recorded.
class FakeTransport final : public SlotTransport {
 public:
  // A slot that was never set up gets a default-built entry, which tests rely on as a healthy
  // slot.
  struct Behaviour {
    Status identity;
    Status post;
    std::string instance;  // reported by a successful identity check
  };

  void setIdentity(const std::string& slot, Status result) {
    std::lock_guard<std::mutex> guard(mutex_);
    behaviour_[slot].identity = std::move(result);
  }
  void setPost(const std::string& slot, Status result) {
    std::lock_guard<std::mutex> guard(mutex_);
    behaviour_[slot].post = std::move(result);
  }
  void setInstance(const std::string& slot, std::string instance) {
    std::lock_guard<std::mutex> guard(mutex_);
    behaviour_[slot].instance = std::move(instance);
  }
  // Runs before every call, outside the fake's own lock (to block or count).
  void setHook(std::function<void(const SlotCall&)> hook) { hook_ = std::move(hook); }

  Status postToSlot(const SlotConfig& slot, std::string_view message) override {
    return record({slot.Name, "wakeup", std::string(message)});
  }
  Status verifySlotIdentity(const SlotConfig& slot) override {
    return record({slot.Name, "healthz", ""});
  }
  Result<std::string> identifySlot(const SlotConfig& slot) override {
    // This is recorded as a "healthz" call, and a failure returns here. The lock is taken only
    // afterwards, because record locks the same non-recursive mutex.
    KELBO_TRY(verifySlotIdentity(slot));
    std::lock_guard<std::mutex> guard(mutex_);
    return behaviour_[slot.Name].instance;
  }

  std::vector<SlotCall> calls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
  }
  std::vector<std::string> messagesTo(const std::string& slot) {
    std::vector<std::string> messages;
    // calls() takes the lock and returns a copy; locking here as well would deadlock.
    for (const SlotCall& call : calls()) {
      if (call.slot == slot && call.kind == "wakeup") messages.push_back(call.message);
    }
    return messages;
  }

 private:
  Status record(SlotCall call) {
    // Called before the lock is taken, so a blocking hook does not hold up calls to other slots,
    // and a hook may itself use calls(), which will not yet include this call. Since hook_ is read
    // without the lock, set it before other threads start calling.
    if (hook_) hook_(call);
    std::lock_guard<std::mutex> guard(mutex_);
    // Recorded before the result is chosen, so failed calls show up as well.
    calls_.push_back(call);
    const Behaviour& behaviour = behaviour_[call.slot];
    return call.kind == "wakeup" ? behaviour.post : behaviour.identity;
  }

  std::mutex mutex_;
  std::map<std::string, Behaviour> behaviour_;
  std::vector<SlotCall> calls_;
  std::function<void(const SlotCall&)> hook_;
};

struct PostedComment {
  std::string repo;
  std::int64_t issue = 0;
  std::string body;
  // Lets tests compare whole vectors of comments with EXPECT_EQ.
  bool operator==(const PostedComment&) const = default;
};

class FakeCommenter final : public ForgejoCommenter {
 public:
  Status PostComment(std::string_view repo, std::int64_t issue, std::string_view body) override {
    std::lock_guard<std::mutex> guard(mutex_);
    // The attempt is kept even when the result is a failure. PostComment uses result_, while
    // created and edited comments use writeResult_, so each kind can fail alone.
    comments_.push_back({std::string(repo), issue, std::string(body)});
    return result_;
  }
  void failWith(std::string message) {
    std::lock_guard<std::mutex> guard(mutex_);
    result_ = Error(std::move(message));
  }
  std::vector<PostedComment> comments() {
    std::lock_guard<std::mutex> guard(mutex_);
    return comments_;
  }

  // Status comments: each write is recorded as "create #<issue> <id>: <body>" or
  // "edit <id>: <body>"; ids count up from 100.
  Result<std::int64_t> createComment(std::string_view repo, std::int64_t issue,
                                     std::string_view body) override {
    std::lock_guard<std::mutex> guard(mutex_);
    // A failing write returns before an id is used up or anything is recorded.
    if (!writeResult_) return writeResult_.error();
    const std::int64_t id = nextID_++;
    live_.insert(id);
    // For issue 7 of "o/r" the first entry reads "create o/r#7 100: " followed by the body.
    writes_.push_back(concat("create ", repo, "#", issue, " ", id, ": ", body));
    return id;
  }
  Result<bool> editComment(std::string_view /*repo*/, std::int64_t comment_id,
                           std::string_view body) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!writeResult_) return writeResult_.error();
    // A comment that was deleted or never created gives false, not an error, and leaves no record.
    if (live_.count(comment_id) == 0) return false;
    writes_.push_back(concat("edit ", comment_id, ": ", body));
    return true;
  }
  Status react(std::string_view /*repo*/, std::int64_t comment_id,
               std::string_view content) override {
    // Reactions succeed even while writes fail, and the comment need not exist.
    std::lock_guard<std::mutex> guard(mutex_);
    reactions_.push_back(concat(content, " on ", comment_id));
    return success();
  }
  // Status comment writes fail with `message` until called with "".
  void failWrites(std::string message) {
    std::lock_guard<std::mutex> guard(mutex_);
    writeResult_ = message.empty() ? success() : Status(Error(std::move(message)));
  }
  // Plays the part of someone removing the comment on the server: later edits of this id return
  // false.
  void deleteComment(std::int64_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    live_.erase(id);
  }
  std::vector<std::string> writes() {
    std::lock_guard<std::mutex> guard(mutex_);
    return writes_;
  }
  std::vector<std::string> reactions() {
    std::lock_guard<std::mutex> guard(mutex_);
    return reactions_;
  }

 private:
  std::mutex mutex_;
  Status result_;
  std::vector<PostedComment> comments_;
  Status writeResult_;
  std::int64_t nextID_ = 100;
  std::set<std::int64_t> live_;
  std::vector<std::string> writes_;
  std::vector<std::string> reactions_;
};

// Keeps started tasks until the test runs them, so drains happen exactly when a test says.
class ManualTaskStarter final : public TaskStarter {
 public:
  void start(Task task) override {
    std::lock_guard<std::mutex> guard(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Returns at once and leaves the kept tasks pending; only runPending runs them.
  void waitForAll() override {}
  std::size_t pending() {
    std::lock_guard<std::mutex> guard(mutex_);
    return tasks_.size();
  }
  // Runs the tasks started so far (not those they start themselves); returns how many ran.
  std::size_t runPending() {
    std::vector<Task> taken;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // Taking the tasks out under the lock and running them after its release lets a task call
      // start() without deadlock. A single task that starts another gives a return value of 1 and
      // leaves one pending.
      taken.swap(tasks_);
    }
    for (Task& task : taken) task();
    return taken.size();
  }

 private:
  std::mutex mutex_;
  std::vector<Task> tasks_;
};

// Collects the dispatcher's log events in order; lines() gives just their texts, and clear() lets
// a test drop the lines of its set-up steps.
class LogRecorder {
 public:
  void add(const LogEvent& event) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(event);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> lines;
    for (const LogEvent& event : events_) lines.push_back(event.text);
    return lines;
  }
  std::vector<LogEvent> events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<LogEvent> events_;
};

// 2026-12-17T01:02:03.5 UTC, advancing one second per reading.
class SteppingClock {
 public:
  TimePoint now() {
    std::lock_guard<std::mutex> guard(mutex_);
    // The reading is taken before the step, so the first call returns start() itself and the
    // second is one second later.
    const TimePoint reading = next_;
    next_ += std::chrono::seconds(1);
    return reading;
  }
  void advance(std::chrono::seconds by) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Adds to the step that each reading makes by itself.
    next_ += by;
  }
  static TimePoint start() { return TimePoint(std::chrono::milliseconds(1797469323500)); }

 private:
  std::mutex mutex_;
  TimePoint next_ = start();
};

// A steady clock that moves only when a test says.
class ManualSteadyClock {
 public:
  std::chrono::steady_clock::time_point now() {
    std::lock_guard<std::mutex> guard(mutex_);
    return now_;
  }
  void advance(std::chrono::milliseconds by) {
    std::lock_guard<std::mutex> guard(mutex_);
    now_ += by;
  }

 private:
  std::mutex mutex_;
  // Starts at the clock's zero point, not at the real time.
  std::chrono::steady_clock::time_point now_{};
};

// A dispatcher for repository "o/r" with self URL "http://10.0.0.5:18081" over the fakes. A
// failing slot is not passed over unless `slot_retry_after` says so; `tuning` carries the
// options the other parameters do not set.
struct Harness {
  explicit Harness(std::vector<SlotConfig> slots,
                   std::shared_ptr<TaskStarter> tasks = std::make_shared<ManualTaskStarter>(),
                   std::chrono::milliseconds slot_retry_after = std::chrono::milliseconds(0),
                   std::shared_ptr<StateStore> store = nullptr, DispatcherOptions tuning = {})
      : drainTasks(std::move(tasks)) {
    // The lambdas here and below capture this, so the Harness must stay in place for as long as
    // its dispatcher lives.
    DispatcherServices services{commenter, transport, drainTasks, [this] { return clock.now(); },
                                [this](const LogEvent& event) { log.add(event); }};
    // These three assignments replace whatever the caller put into the same fields of tuning.
    tuning.store = std::move(store);
    tuning.slotRetryAfter = slot_retry_after;
    tuning.steadyNow = [this] { return steady.now(); };
    dispatcher = NewDispatcher("o/r", "http://10.0.0.5:18081", "http://relay", slots,
                               std::move(services), std::move(tuning));
  }

  // Valid only when the Harness was built with a ManualTaskStarter, as it is by default; the cast
  // does not check this.
  ManualTaskStarter& manualTasks() { return static_cast<ManualTaskStarter&>(*drainTasks); }

  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<FakeCommenter> commenter = std::make_shared<FakeCommenter>();
  std::shared_ptr<TaskStarter> drainTasks;
  SteppingClock clock;
  ManualSteadyClock steady;
  LogRecorder log;
  // Declared last and therefore destroyed first, while the clocks and the log its callbacks use
  // still exist.
  std::unique_ptr<Dispatcher> dispatcher;
};

// Leaves CommentID unset; tests about repeated deliveries set it themselves.
inline wire::wakeupEvent commentEvent(std::int64_t issue, std::string comment,
                                      std::string repo = "o/r") {
  wire::wakeupEvent event;
  event.Event = "issue_comment";
  event.Repo = std::move(repo);
  event.Issue = issue;
  event.Title = "Issue " + std::to_string(issue);
  event.User = "ana";
  event.Comment = std::move(comment);
  return event;
}

// The message a Harness dispatcher sends for a commentEvent of the same issue: the URL, title and
// user must stay equal to the values used there.
inline std::string dispatchBody(std::int64_t issue, const std::string& intent,
                                const std::string& repo = "o/r") {
  return wire::encodeDispatchMessage(
      {"http://10.0.0.5:18081", intent, issue, repo, "Issue " + std::to_string(issue), "ana"});
}

}  // namespace kelbo::dispatcher::testing

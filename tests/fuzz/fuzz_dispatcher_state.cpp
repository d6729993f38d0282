// The dispatcher's state machine under a sequence of operations read from the input, against
// fake slots: requests and follow-ups, stops (by comment and by a closed pull request), slots
// reporting free, slots that fail their identity check or their message, queue drains, time
// passing, and restarts from the saved state (after a clean stop, or a crash in the middle of
// a slot call). After every step: no issue is held by two slots or queued twice, no queued
// issue is also held, queued requests keep their order and their latest intent, every request
// the dispatcher acknowledged as assigned or queued is still held or queued unless it was
// stopped or its slot reported it done, and the saved state matches the state in memory.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "../dispatcher/fakes.hpp"
#include "dispatcher/event_intake.hpp"
#include "dispatcher/operator_endpoints.hpp"

namespace {

using namespace kelbo;
using namespace kelbo::dispatcher;
using namespace std::chrono_literals;

constexpr const char* kRepo = "o/r";
constexpr int kSlotCount = 3;
constexpr int kIssueCount = 6;
constexpr int kMaxSteps = 64;

void check(bool holds) {
  if (!holds) std::abort();
}

auto named(const std::string& name) {
  return [name](const SlotRecord& record) { return record.name == name; };
}

// A state file that is never wrong: each commit is applied to one saved state in memory.
class ModelStore final : public StateStore {
 public:
  Result<SavedState> load() override { return saved_; }
  Status commit(const StateChanges& changes) override {
    for (const SlotRecord& record : changes.slots) putSlot(record);
    for (const std::string& name : changes.droppedSlots) std::erase_if(saved_.slots, named(name));
    for (const QueueChange& change : changes.queue) applyQueueChange(change);
    return success();
  }
  Result<std::vector<HistoryEntry>> history(int) override { return std::vector<HistoryEntry>{}; }

  [[nodiscard]] const SavedState& saved() const { return saved_; }
  void replace(SavedState saved) { saved_ = std::move(saved); }

 private:
  void putSlot(const SlotRecord& record) {
    const auto found = std::find_if(saved_.slots.begin(), saved_.slots.end(), named(record.name));
    if (found == saved_.slots.end()) {
      saved_.slots.push_back(record);
    } else {
      *found = record;
    }
  }
  void applyQueueChange(const QueueChange& change) {
    auto& queue = saved_.queue;
    const auto same = std::find_if(queue.begin(), queue.end(), [&](const queuedWork& work) {
      return work.matches(change.work.Evt.Repo, change.work.Evt.Issue);
    });
    switch (change.kind) {
      case QueueChange::Kind::kPushBack:
        queue.push_back(change.work);
        break;
      case QueueChange::Kind::kPushFront:
        queue.insert(queue.begin(), change.work);
        break;
      case QueueChange::Kind::kUpdate:
        check(same != queue.end());
        *same = change.work;
        break;
      case QueueChange::Kind::kRemove:
        check(same != queue.end());
        queue.erase(same);
        break;
    }
  }

  SavedState saved_;
};

enum class SlotMode { kHealthy, kWrongIdentity, kUnreachable };

// What the dispatcher owes its users: the issues whose latest request it acknowledged as
// assigned or queued, with the intent of the latest queued one.
struct Promises {
  std::set<std::int64_t> owed;
  std::map<std::int64_t, std::string> queuedIntent;
};

class Session {
 public:
  Session() : store_(std::make_shared<ModelStore>()) { restart(std::nullopt); }

  void step(std::uint8_t op, std::uint8_t arg) {
    promisesBeforeStep_ = promises_;
    queueBeforeStep_ = queuedIssues();
    switch (op % 10) {
      case 0:
      case 1:
      case 2:
        request(issueFrom(arg), arg);
        break;
      case 3:
        comment(issueFrom(arg), "/claude stop");
        break;
      case 4:
        closePullRequest(issueFrom(arg));
        break;
      case 5:
        reportDone(arg);
        break;
      case 6:
        setMode(arg % kSlotCount, static_cast<SlotMode>((arg / kSlotCount) % 3));
        break;
      case 7:
        harness_->manualTasks().runPending();
        break;
      case 8:
        harness_->steady.advance(arg % 2 == 0 ? 31s : 5s);
        break;
      default:
        if (arg % 2 == 0) {
          restart(std::nullopt);
        } else {
          crashAtNextSlotCall_ = true;
        }
        break;
    }
    while (crashSnapshot_) {  // a resumed hand-out may crash again
      SavedState snapshot = std::move(*crashSnapshot_);
      crashSnapshot_.reset();
      // Nothing acknowledged after the crash point reached anybody.
      promises_ = promisesBeforeStep_;
      restart(std::move(snapshot));
    }
    readAnswers();
    checkInvariants();
  }

 private:
  static std::int64_t issueFrom(std::uint8_t arg) { return 1 + arg % kIssueCount; }
  static std::string slotName(int index) { return "slot-" + std::to_string(index + 1); }

  void start() {
    std::vector<SlotConfig> slots;
    for (int index = 0; index < kSlotCount; ++index) {
      slots.push_back({slotName(index), "http://slot-" + std::to_string(index + 1)});
    }
    harness_ = std::make_unique<testing::Harness>(
        slots, std::make_shared<testing::ManualTaskStarter>(), 30000ms, store_);
    for (int index = 0; index < kSlotCount; ++index) applyMode(index);
    harness_->transport->setHook([this](const testing::SlotCall&) {
      if (!crashAtNextSlotCall_) return;
      crashAtNextSlotCall_ = false;
      crashSnapshot_ = store_->saved();
    });
    commentsSeen_ = 0;
  }

  void restart(std::optional<SavedState> from) {
    harness_.reset();
    if (from) store_->replace(std::move(*from));
    start();
    harness_->dispatcher->restore(store_->saved());
    // Hand-outs cut short are resumed by tasks; they finish before anything else happens.
    for (int round = 0; round < 8 && harness_->manualTasks().pending() > 0; ++round) {
      harness_->manualTasks().runPending();
    }
    check(harness_->manualTasks().pending() == 0);
    readAnswers();
  }

  void request(std::int64_t issue, std::uint8_t arg) {
    const std::string intent = arg >= 0xF0 ? "" : "work-" + std::to_string(arg / 16);
    comment(issue, "/claude " + intent);
  }

  void comment(std::int64_t issue, const std::string& text) {
    harness_->dispatcher->handleIssueComment(testing::commentEvent(issue, text, kRepo));
    readAnswers();
  }

  void closePullRequest(std::int64_t issue) {
    wire::wakeupEvent event;
    event.Event = "pull_request_closed";
    event.Repo = kRepo;
    event.Issue = issue;
    event.Status = "merged";
    harness_->dispatcher->handlePullRequestClosed(event);
    promises_.owed.erase(issue);
    promises_.queuedIntent.erase(issue);
  }

  // The slot's agent reports it done, as `agent done` does.
  void reportDone(std::uint8_t arg) {
    const int index = arg % (kSlotCount + 1);  // the last one names no configured slot
    const std::string name = index < kSlotCount ? slotName(index) : "slot-unknown";
    std::optional<std::int64_t> held;
    for (const slotState& slot : harness_->dispatcher->listSlots().slots) {
      if (slot.Config.Name == name && slot.Status == kStatusBusy) held = slot.AssignedIssue;
    }
    const net::ServerResponse answer = HandleSlotFree(
        *harness_->dispatcher, {"POST", "/slot/free", {}, wire::encodeSlotFreeRequest(name), ""});
    check(answer.status == (index < kSlotCount ? 200 : 404));
    if (held) promises_.owed.erase(*held);  // the slot's agent is done with the issue
  }

  void setMode(int index, SlotMode mode) {
    modes_[index] = mode;
    applyMode(index);
  }

  void applyMode(int index) {
    const std::string name = slotName(index);
    testing::FakeTransport& transport = *harness_->transport;
    transport.setIdentity(name, success());
    transport.setPost(name, success());
    if (modes_[index] == SlotMode::kWrongIdentity) {
      transport.setIdentity(name, Error("healthz reports slot \"other\""));
    } else if (modes_[index] == SlotMode::kUnreachable) {
      transport.setPost(name, Error("connection refused"));
    }
  }

  // Reads the comments posted since the last look: they are what the users were told.
  void readAnswers() {
    const std::vector<testing::PostedComment> comments = harness_->commenter->comments();
    for (; commentsSeen_ < comments.size(); ++commentsSeen_) {
      const testing::PostedComment& posted = comments[commentsSeen_];
      const std::string_view body = posted.body;
      if (body.starts_with("Picked up by")) {
        promises_.owed.insert(posted.issue);
        promises_.queuedIntent.erase(posted.issue);
      } else if (body.starts_with("All slots are currently busy")) {
        promises_.owed.insert(posted.issue);
        promises_.queuedIntent[posted.issue] = lastIntentOf(posted.issue);
      } else if (body.starts_with("Your request is already queued")) {
        promises_.owed.insert(posted.issue);
        promises_.queuedIntent[posted.issue] = lastIntentOf(posted.issue);
      } else if (body == "Stopping work on this issue.") {
        promises_.owed.erase(posted.issue);
        promises_.queuedIntent.erase(posted.issue);
      }
    }
  }

  std::string lastIntentOf(std::int64_t issue) {
    for (const queuedWork& work : harness_->dispatcher->listQueue()) {
      if (work.Evt.Issue == issue) return work.Intent;
    }
    return {};
  }

  std::vector<std::int64_t> queuedIssues() {
    std::vector<std::int64_t> issues;
    for (const queuedWork& work : harness_->dispatcher->listQueue())
      issues.push_back(work.Evt.Issue);
    return issues;
  }

  void checkInvariants() {
    Dispatcher& dispatcher = *harness_->dispatcher;
    const SlotListing listing = dispatcher.listSlots();
    const std::vector<queuedWork> queue = dispatcher.listQueue();
    std::set<std::int64_t> held;
    for (const slotState& slot : listing.slots) {
      check(!slot.calling);  // nothing is on its way between steps
      if (slot.Status == kStatusFree) {
        check(slot.AssignedIssue == 0 && slot.AssignedRepo.empty());
        continue;
      }
      check(slot.Status == kStatusBusy && slot.AssignedRepo == kRepo);
      check(held.insert(slot.AssignedIssue).second);  // no issue in two slots
    }
    std::set<std::int64_t> queued;
    for (const queuedWork& work : queue) {
      check(queued.insert(work.Evt.Issue).second);  // no duplicate in the queue
      check(held.count(work.Evt.Issue) == 0);       // never both held and waiting
      check(!work.Intent.empty());
    }
    for (const std::int64_t issue : promises_.owed) {
      check(held.count(issue) == 1 || queued.count(issue) == 1);
    }
    for (const queuedWork& work : queue) {
      const auto promised = promises_.queuedIntent.find(work.Evt.Issue);
      if (promised != promises_.queuedIntent.end()) check(work.Intent == promised->second);
    }
    checkOrderKept(queue);
    checkSaved(listing, queue);
  }

  // Requests waiting before the step wait in the same order after it.
  void checkOrderKept(const std::vector<queuedWork>& queue) {
    std::vector<std::int64_t> before = queueBeforeStep_;
    std::vector<std::int64_t> after;
    for (const queuedWork& work : queue) after.push_back(work.Evt.Issue);
    std::erase_if(before, [&](std::int64_t issue) {
      return std::find(after.begin(), after.end(), issue) == after.end();
    });
    std::erase_if(after, [&](std::int64_t issue) {
      return std::find(before.begin(), before.end(), issue) == before.end();
    });
    check(before == after);
  }

  void checkSaved(const SlotListing& listing, const std::vector<queuedWork>& queue) {
    const SavedState& saved = store_->saved();
    check(saved.slots.size() == listing.slots.size());
    for (const slotState& slot : listing.slots) {
      const auto record =
          std::find_if(saved.slots.begin(), saved.slots.end(),
                       [&](const SlotRecord& each) { return each.name == slot.Config.Name; });
      check(record != saved.slots.end());
      check(record->status == slot.Status && !record->pending);
      if (slot.Status == kStatusBusy) {
        check(record->issue == slot.AssignedIssue && record->repo == slot.AssignedRepo);
      }
    }
    check(saved.queue.size() == queue.size());
    for (std::size_t index = 0; index < queue.size(); ++index) {
      check(saved.queue[index].Evt.Issue == queue[index].Evt.Issue);
      check(saved.queue[index].Intent == queue[index].Intent);
    }
  }

  std::shared_ptr<ModelStore> store_;
  std::unique_ptr<testing::Harness> harness_;
  SlotMode modes_[kSlotCount] = {};
  std::size_t commentsSeen_ = 0;
  Promises promises_;
  Promises promisesBeforeStep_;
  std::vector<std::int64_t> queueBeforeStep_;
  bool crashAtNextSlotCall_ = false;
  std::optional<SavedState> crashSnapshot_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Session session;
  for (std::size_t at = 0; at + 1 < size && at / 2 < kMaxSteps; at += 2) {
    session.step(data[at], data[at + 1]);
  }
  return 0;
}

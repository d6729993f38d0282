#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/guarded.hpp"
#include "base/log_event.hpp"
#include "dispatcher/forgejo_commenter.hpp"
#include "dispatcher/metrics.hpp"
#include "dispatcher/state/state_store.hpp"

namespace kelbo::dispatcher {

// The stages a request's status comment names, as they are saved.
namespace status_stage {
inline constexpr const char* kQueued = "queued";
inline constexpr const char* kWorking = "working";
inline constexpr const char* kFinished = "finished";
inline constexpr const char* kStopped = "stopped";
inline constexpr const char* kLost = "lost";
inline constexpr const char* kTimedOut = "timed_out";
}  // namespace status_stage

// What the queued stages show: the waiting requests in order, and how many slots work.
struct QueueView {
  std::vector<std::pair<std::string, std::int64_t>> queued;  // repository, issue; oldest first
  std::int64_t busySlots = 0;
  std::int64_t slots = 0;
};

// The Markdown of a request's status comment: plain paragraphs and a list, which read the same
// on Forgejo's page and in its e-mail.
std::string renderStatusComment(const StatusCommentRecord& request, const QueueView& queue);

// One comment per request, created when the request comes in and edited as it moves. The
// operations below only note the new state, under this object's own lock; flush() writes it,
// outside every lock, and is never called on a request's path. Each comment is written at
// most once per edit interval, with its newest text; a write that failed is tried at the first
// flush after its interval, and a comment deleted on Forgejo is written anew. An issue has one
// current request; one that ended is forgotten once its last text is out.
class StatusComments {
 public:
  struct Services {
    std::shared_ptr<ForgejoCommenter> commenter;
    std::shared_ptr<StateStore> store;
    std::function<QueueView()> queue;  // takes the dispatcher's lock: never called under ours
    std::function<TimePoint()> now;
    std::function<SteadyTime()> steadyNow;
    std::function<void(const LogEvent&)> log;
    DispatcherMetrics* metrics = nullptr;  // counts failed writes; may be null
  };

  StatusComments(Services services, std::chrono::milliseconds edit_interval);

  // A request placed in the queue, or a newer intent for the one queued there.
  void queued(const std::string& repo, std::int64_t issue, const std::string& user,
              const std::string& intent);
  // The issue's request was taken by `slot` now; a request not yet known starts here.
  void working(const std::string& repo, std::int64_t issue, const std::string& user,
               const std::string& intent, const std::string& slot);
  // A line under the request (a follow-up, or one that went nowhere); false, and nothing
  // noted, when the issue has no request under way.
  bool addLine(const std::string& repo, std::int64_t issue, const std::string& line);
  // The slot working on the issue reported done, with what its agent said (may be empty).
  void finished(const std::string& repo, std::int64_t issue, const std::string& summary);
  // Stopped by `by` ("@user"); false when the issue has no request to show it.
  bool stopped(const std::string& repo, std::int64_t issue, const std::string& by);
  // The slot stopped answering and the request went back to the queue. This and timedOut()
  // change only a request under way.
  void lost(const std::string& repo, std::int64_t issue, const std::string& slot);
  // The slot worked on the request longer than it may.
  void timedOut(const std::string& repo, std::int64_t issue, const std::string& slot);

  // The id of the comment of the issue's request; 0 when it has none (yet).
  [[nodiscard]] std::int64_t commentOf(const std::string& repo, std::int64_t issue);
  // Takes over saved comments; call once, before any flush.
  void restore(const std::vector<StatusCommentRecord>& saved);
  // Writes each comment whose text changed and whose interval has passed.
  void flush();
  // How often flush() should run for deferred edits to go out on time.
  [[nodiscard]] std::chrono::milliseconds flushEvery() const;

 private:
  using IssueKey = std::pair<std::string, std::int64_t>;  // repository, issue
  struct Entry {
    StatusCommentRecord record;
    std::optional<SteadyTime> lastWrite;
    bool writing = false;  // a flush is writing it outside the lock
  };
  // Each issue's current request, and ended ones whose last text is not out yet: a request
  // that starts right after one ended does not keep the ended one's comment from its last text.
  struct Requests {
    std::map<std::uint64_t, Entry> entries;  // by the order the requests started in
    std::map<IssueKey, std::uint64_t> current;
    std::uint64_t next = 0;

    Entry* currentOf(const IssueKey& issue);
  };
  struct Write {
    std::uint64_t request;
    IssueKey issue;
    std::int64_t commentID;
    std::string body;
  };

  // Which request update() changes: a new one when the issue's current one has ended (or
  // there is none), or the one under way.
  enum class Target { kStarting, kUnderWay };
  // Changes the issue's request and saves it; false, with nothing changed, when `target` is
  // kUnderWay and no request is.
  bool update(const std::string& repo, std::int64_t issue, Target target,
              const std::function<void(StatusCommentRecord&)>& change);
  // Writes one comment; the id it has afterwards, or nullopt when the write failed.
  std::optional<std::int64_t> write(const Write& write);
  // Notes a write's outcome; an ended request whose last text is out is forgotten.
  void settle(Requests& requests, const Write& write, std::optional<std::int64_t> written,
              const QueueView& queue);
  // Write through to the store under this object's lock, so that it sees changes in order.
  void commit(const StateChanges& changes);
  void saveRecord(const StatusCommentRecord& record);
  void forget(Requests& requests, std::uint64_t request);

  Services services_;
  const std::chrono::milliseconds editInterval_;
  Guarded<Requests> requests_;
};

}  // namespace kelbo::dispatcher

// What the status comments and the reaction on a command need from the dispatcher.
#include "base/log_event.hpp"
#include "base/text.hpp"
#include "dispatcher/dispatcher.hpp"

namespace kelbo::dispatcher {

// Takes one lock for the whole view, so the queue and the slot counts belong to the same moment. A
// slot in any phase other than kFree counts as busy.
QueueView Dispatcher::queueView() {
  QueueView view;
  auto state = state_.lock();
  for (const queuedWork& work : state->queue)
    view.queued.emplace_back(work.Evt.Repo, work.Evt.Issue);
  for (const auto& entry : state->slots) {
    ++view.slots;
    if (entry.second.phase() != Slot::Phase::kFree) ++view.busySlots;
  }
  return view;
}

void Dispatcher::flushStatusComments() {
  if (statusComments_) statusComments_->flush();
}

// Without status comments there is nothing to ask, and the period falls back to 1000 ms rather
// than zero.
std::chrono::milliseconds Dispatcher::statusFlushEvery() const {
  return statusComments_ ? statusComments_->flushEvery() : std::chrono::milliseconds(1000);
}

// Gives 0 when status comments are off, the same value that stands for "no comment" in a wakeup
// event.
std::int64_t Dispatcher::statusCommentOf(const std::string& repo, std::int64_t issue) {
  return statusComments_ ? statusComments_->commentOf(repo, issue) : 0;
}

// Posts a separate comment only when status comments are off.
void Dispatcher::acknowledgeRequest(const std::string& repo, std::int64_t issue,
                                    const std::string& text, std::string_view failure_line) {
  if (!statusComments_) acknowledge(repo, issue, text, failure_line);
}

// Call this only with statusComments_ set, as reportFinished() does: the task uses the pointer
// without testing it.
void Dispatcher::startStatusFlush() {
  services_.drainTasks->start([this] { statusComments_->flush(); });
}

// Off the request's path: the user sees the command was read even while Forgejo is slow.
void Dispatcher::reactToCommand(const wire::wakeupEvent& event) {
  if (!statusComments_ || event.CommentID == 0) return;
  // The task may run after the caller has let go of `event`, so the fields it needs are copied. It
  // also holds `this`, so the dispatcher must outlive it.
  services_.drainTasks->start([this, repo = event.Repo, issue = event.Issue, id = event.CommentID] {
    const Status reacted = services_.commenter->react(repo, id, "eyes");
    if (reacted) return;
    metrics_.countCommentFailure();
    log(logEvent(LogLevel::kWarn, "dispatcher: reaction on comment ", field("comment_id", id),
                 " failed: ", field("error", reacted.error().message()))
            .with("repo", repo)
            .with("issue", issue));
  });
}

// With status comments on, even an empty summary is passed on and a flush is started. Without them
// an empty summary posts nothing, and "done" from slot "a" becomes "**a** finished: done".
void Dispatcher::reportFinished(const std::string& slot, const std::string& repo,
                                std::int64_t issue, const std::string& summary) {
  if (statusComments_) {
    statusComments_->finished(repo, issue, summary);
    startStatusFlush();
    return;
  }
  if (summary.empty()) return;
  services_.drainTasks->start(
      [this, repo, issue, text = concat("**", slot, "** finished: ", summary)] {
        acknowledge(repo, issue, text, "dispatcher: post finished comment failed: ");
      });
}

}  // namespace kelbo::dispatcher

#include "dispatcher/handled_comments.hpp"

#include <algorithm>

namespace kelbo::dispatcher {

bool HandledComments::firstTime(const wire::wakeupEvent& event, SteadyTime now) {
  if (window_.count() > 0) {
    while (!recent_.empty() && now - recent_.front().at >= window_) recent_.pop_front();
  }
  if (event.CommentID != 0) {
    if (ids_.count(event.CommentID) != 0) return false;
  } else if (window_.count() > 0) {
    const bool repeated = std::any_of(recent_.begin(), recent_.end(), [&](const Recent& seen) {
      return seen.issue == event.Issue && seen.repo == event.Repo && seen.user == event.User &&
             seen.text == event.Comment;
    });
    if (repeated) return false;
  }
  if (event.CommentID != 0) rememberId(event.CommentID);
  if (window_.count() > 0) {
    recent_.push_back({event.Repo, event.Issue, event.User, event.Comment, now});
  }
  return true;
}

void HandledComments::rememberId(std::int64_t id) {
  ids_.insert(id);
  if (ids_.size() > kMaxIds) ids_.erase(ids_.begin());
}

}  // namespace kelbo::dispatcher

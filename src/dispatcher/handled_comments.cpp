/*
 * Decides whether a comment is new, for deliveries in firstTime and for swept comments in
 * firstSweep. Both consult and fill the same id set, and each leaves what it accepted without a
 * counterpart in a queue that the other searches. Expiry looks only at the front of a queue, so
 * successive calls must pass times that do not go backwards.
 */
#include "dispatcher/handled_comments.hpp"

#include <algorithm>

namespace kelbo::dispatcher {

bool HandledComments::sameComment(const Recent& seen, const wire::wakeupEvent& event) {
  return seen.issue == event.Issue && seen.repo == event.Repo && seen.user == event.User &&
         seen.text == event.Comment;
}

bool HandledComments::firstTime(const wire::wakeupEvent& event, SteadyTime now) {
  if (window_.count() > 0) {
    while (!recent_.empty() && now - recent_.front().at >= window_) recent_.pop_front();
  }
  forgetExpired(sweptUnmatched_, now);
  forgetExpired(deliveredWithoutId_, now);
  if (event.CommentID != 0) {
    if (ids_.count(event.CommentID) != 0) return false;
  } else if (useUpMatch(sweptUnmatched_, event)) {
    return false;
  } else if (window_.count() > 0) {
    const bool repeated = std::any_of(recent_.begin(), recent_.end(),
                                      [&](const Recent& seen) { return sameComment(seen, event); });
    if (repeated) return false;
  }
  if (event.CommentID != 0) rememberId(event.CommentID);
  // Only a delivery without an id waits for the sweep; one with an id is recognised through ids_.
  if (event.CommentID == 0) keepUnmatched(deliveredWithoutId_, event, now);
  if (window_.count() > 0) {
    recent_.push_back({event.Repo, event.Issue, event.User, event.Comment, now});
  }
  return true;
}

bool HandledComments::firstSweep(const wire::wakeupEvent& event, SteadyTime now) {
  forgetExpired(sweptUnmatched_, now);
  forgetExpired(deliveredWithoutId_, now);
  if (ids_.count(event.CommentID) != 0) return false;
  // Remembered before the match is tried: a match uses up its entry, so from then on only the id
  // shows that this comment was handled.
  rememberId(event.CommentID);
  if (useUpMatch(deliveredWithoutId_, event)) return false;
  keepUnmatched(sweptUnmatched_, event, now);
  return true;
}

bool HandledComments::useUpMatch(std::deque<Recent>& unmatched, const wire::wakeupEvent& event) {
  const auto found = std::find_if(unmatched.begin(), unmatched.end(),
                                  [&](const Recent& seen) { return sameComment(seen, event); });
  if (found == unmatched.end()) return false;
  unmatched.erase(found);
  return true;
}

void HandledComments::keepUnmatched(std::deque<Recent>& unmatched, const wire::wakeupEvent& event,
                                    SteadyTime now) {
  unmatched.push_back({event.Repo, event.Issue, event.User, event.Comment, now});
  // Entries come in one at a time, so dropping one is enough to keep the limit.
  if (unmatched.size() > kMaxUnmatched) unmatched.pop_front();
}

void HandledComments::forgetExpired(std::deque<Recent>& unmatched, SteadyTime now) {
  while (!unmatched.empty() && now - unmatched.front().at >= kMatchHorizon) unmatched.pop_front();
}

void HandledComments::rememberId(std::int64_t id) {
  ids_.insert(id);
  if (ids_.size() > kMaxIds) ids_.erase(ids_.begin());
}

}  // namespace kelbo::dispatcher

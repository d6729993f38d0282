// The dispatcher's side of the catch-up sweep: comments found by reading the repository.
#include "base/log_event.hpp"
#include "dispatcher/dispatcher.hpp"

namespace kelbo::dispatcher {

void Dispatcher::handleSweptComment(const wire::wakeupEvent& event) {
  actOnComment(event, CommentSource::kSweep);
}

// Changes nothing, so the sweep can ask it as a filter. Comments by the dispatcher's own account
// never await action.
bool Dispatcher::commentAwaitsAction(std::string_view user, std::int64_t comment_id) {
  if (services_.commands != nullptr && services_.commands->isOwnComment(user)) return false;
  return !state_.lock()->handled.knowsId(comment_id);
}

// The lookup, the marking and the saving happen under one lock. `known` is read before the
// marking, so that an id already known is not saved a second time.
bool Dispatcher::firstSweep(const wire::wakeupEvent& event) {
  auto state = state_.lock();
  const bool known = state->handled.knowsId(event.CommentID);
  const bool first = state->handled.firstSweep(event, steadyNow());
  if (!known) saveHandledComment(event.CommentID);
  return first;
}

void Dispatcher::saveHandledComment(std::int64_t comment_id) {
  StateChanges changes;
  changes.handledComments.push_back(comment_id);
  save(changes);
}

}  // namespace kelbo::dispatcher

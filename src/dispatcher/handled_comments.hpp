#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <set>
#include <string>

#include "wire/messages.hpp"

namespace kelbo::dispatcher {

using SteadyTime = std::chrono::steady_clock::time_point;

// The /claude comments already acted on, so that one delivered again is acted on once: by its
// comment id when the delivery names one, else, within `window`, by its repository, issue,
// user and text. A zero window matches nothing without an id. Reached only under the
// dispatcher's lock.
//
// The catch-up sweep finds comments with their ids. One it finds is handled already when its
// id is known, or when a delivery without an id carried it: each such delivery stands for one
// comment of its repository, issue, user and text, and is used up by the first one the sweep
// finds. The other way round, a delivery without an id of a comment the sweep acted on is
// handled already, and uses that comment up.
class HandledComments {
 public:
  // Ids kept at most; the oldest (smallest) go first.
  static constexpr std::size_t kMaxIds = 100000;

  explicit HandledComments(std::chrono::seconds window = {}) : window_(window) {}

  // False when the delivery repeats one handled before; otherwise remembers it.
  bool firstTime(const wire::wakeupEvent& event, SteadyTime now);
  // Takes over an id handled by an earlier run.
  void rememberId(std::int64_t id);
  [[nodiscard]] bool knowsId(std::int64_t id) const { return ids_.count(id) != 0; }
  // False when the comment the sweep found (which has an id) was handled already; otherwise
  // remembers it.
  bool firstSweep(const wire::wakeupEvent& event, SteadyTime now);

  // How long a delivery without an id and a swept comment wait to be matched, and how many.
  static constexpr std::chrono::hours kMatchHorizon{24};
  static constexpr std::size_t kMaxUnmatched = 10000;

 private:
  struct Recent {
    std::string repo;
    std::int64_t issue = 0;
    std::string user;
    std::string text;
    SteadyTime at;
  };

  static bool sameComment(const Recent& seen, const wire::wakeupEvent& event);
  // Uses up the oldest entry of `unmatched` with the event's repository, issue, user and text;
  // false when there is none.
  static bool useUpMatch(std::deque<Recent>& unmatched, const wire::wakeupEvent& event);
  static void keepUnmatched(std::deque<Recent>& unmatched, const wire::wakeupEvent& event,
                            SteadyTime now);
  static void forgetExpired(std::deque<Recent>& unmatched, SteadyTime now);

  std::chrono::seconds window_;
  std::set<std::int64_t> ids_;
  std::deque<Recent> recent_;              // oldest first, none older than the window
  std::deque<Recent> deliveredWithoutId_;  // not yet matched to a swept comment, oldest first
  std::deque<Recent> sweptUnmatched_;      // not yet matched to a delivery without an id
};

}  // namespace kelbo::dispatcher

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
class HandledComments {
 public:
  // Ids kept at most; the oldest (smallest) go first.
  static constexpr std::size_t kMaxIds = 100000;

  explicit HandledComments(std::chrono::seconds window = {}) : window_(window) {}

  // False when the delivery repeats one handled before; otherwise remembers it.
  bool firstTime(const wire::wakeupEvent& event, SteadyTime now);
  // Takes over an id handled by an earlier run.
  void rememberId(std::int64_t id);

 private:
  struct Recent {
    std::string repo;
    std::int64_t issue = 0;
    std::string user;
    std::string text;
    SteadyTime at;
  };

  std::chrono::seconds window_;
  std::set<std::int64_t> ids_;
  std::deque<Recent> recent_;  // oldest first, none older than the window
};

}  // namespace kelbo::dispatcher

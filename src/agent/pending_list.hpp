#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/guarded.hpp"

namespace kelbo::agent {

// The most body bytes the pending list holds at once, so that a listener nobody collects
// from cannot grow without bound.
inline constexpr std::size_t kMaxPendingBytes = std::size_t{64} << 20;

// The notifications received since the last collection, oldest first, each kept in the form
// it was printed in. Each counts against the budget with the larger of its body as it came
// and its kept form (which escaping can make several times longer), so that neither the
// bodies nor the memory held pass it. Safe to share between connection tasks; the lock is held
// only to append or to swap the list out.
class PendingList {
 public:
  explicit PendingList(std::size_t max_bytes = kMaxPendingBytes) : max_bytes_(max_bytes) {}

  // Appends the notification, whose body had `body_bytes` bytes, unless what is held would
  // then exceed the budget; returns whether it was appended.
  bool append(std::string notification, std::size_t body_bytes);

  // Returns every notification in arrival order and leaves the list empty, its budget free
  // again.
  std::vector<std::string> takeAll();

 private:
  struct Bodies {
    std::vector<std::string> list;
    std::size_t bytes = 0;  // counted against the budget
  };

  const std::size_t max_bytes_;
  Guarded<Bodies> bodies_;
};

}  // namespace kelbo::agent

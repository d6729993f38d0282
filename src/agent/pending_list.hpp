#pragma once

#include <string>
#include <vector>

#include "base/guarded.hpp"

namespace kelbo::agent {

// The notification bodies received since the last collection, oldest first. Safe to share
// between connection tasks; the lock is held only to append or to swap the list out.
class PendingList {
 public:
  void append(std::string body);

  // Returns every body in arrival order and leaves the list empty.
  std::vector<std::string> takeAll();

 private:
  Guarded<std::vector<std::string>> bodies_;
};

}  // namespace kelbo::agent

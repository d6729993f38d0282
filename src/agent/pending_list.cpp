#include "agent/pending_list.hpp"

#include <utility>

namespace kelbo::agent {

void PendingList::append(std::string body) {
  const std::lock_guard lock(mutex_);
  bodies_.push_back(std::move(body));
}

std::vector<std::string> PendingList::takeAll() {
  std::vector<std::string> taken;
  {
    const std::lock_guard lock(mutex_);
    taken.swap(bodies_);
  }
  return taken;
}

}  // namespace kelbo::agent

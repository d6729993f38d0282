/*
 * Keeps notifications under a byte budget, counting each on append and resetting the count when
 * the list is taken.
 */
#include "agent/pending_list.hpp"

#include <algorithm>
#include <utility>

namespace kelbo::agent {

bool PendingList::append(std::string notification, std::size_t body_bytes) {
  const std::size_t counted = std::max(body_bytes, notification.size());
  auto bodies = bodies_.lock();
  // Held bytes never pass the limit, so the subtraction cannot wrap: with limit 100 and 90 held,
  // 10 fits and 11 is refused.
  if (counted > max_bytes_ - bodies->bytes) return false;
  bodies->bytes += counted;
  bodies->list.push_back(std::move(notification));
  return true;
}

std::vector<std::string> PendingList::takeAll() {
  std::vector<std::string> taken;
  auto bodies = bodies_.lock();
  bodies->list.swap(taken);
  bodies->bytes = 0;
  return taken;
}

}  // namespace kelbo::agent

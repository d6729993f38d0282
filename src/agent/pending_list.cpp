#include "agent/pending_list.hpp"

#include <utility>

namespace kelbo::agent {

bool PendingList::append(std::string body) {
  auto bodies = bodies_.lock();
  if (body.size() > max_bytes_ - bodies->bytes) return false;
  bodies->bytes += body.size();
  bodies->list.push_back(std::move(body));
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

#include "agent/pending_list.hpp"

#include <utility>

namespace kelbo::agent {

void PendingList::append(std::string body) { bodies_.lock()->push_back(std::move(body)); }

std::vector<std::string> PendingList::takeAll() {
  std::vector<std::string> taken;
  bodies_.lock()->swap(taken);
  return taken;
}

}  // namespace kelbo::agent

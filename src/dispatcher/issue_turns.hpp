#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace kelbo::dispatcher {

// Lets the operations on one issue (requests, stops, a queue hand-out) take effect one at a
// time and, for requests and stops, in the order they arrived, while the dispatcher's lock is
// released for their slot calls. Reached only under that lock.
class IssueTurns {
 public:
  using Issue = std::pair<std::string, std::int64_t>;  // repository, number

  // A place in the issue's line; its turn comes when mayGo() holds.
  std::uint64_t arrive(const Issue& issue) { return lines_[issue].next++; }
  [[nodiscard]] bool mayGo(const Issue& issue, std::uint64_t place) const {
    const auto line = lines_.find(issue);
    return line != lines_.end() && line->second.serving == place && !line->second.handingOut;
  }
  // Ends the turn of the operation at the front of the line; true when a queue drain waits
  // for it (see deferDrain).
  [[nodiscard]] bool finish(const Issue& issue) {
    Line& line = lines_.at(issue);
    ++line.serving;
    forgetIfIdle(issue);
    return std::exchange(drainDeferred_, false);
  }

  // A queue hand-out goes only while nothing else happens on the issue or waits for it.
  [[nodiscard]] bool idle(const Issue& issue) const { return lines_.find(issue) == lines_.end(); }
  void startHandOut(const Issue& issue) { lines_[issue].handingOut = true; }
  [[nodiscard]] bool finishHandOut(const Issue& issue) {
    lines_.at(issue).handingOut = false;
    forgetIfIdle(issue);
    return std::exchange(drainDeferred_, false);
  }
  // A queue drain found the oldest entry's issue busy: the operation that ends its turn next
  // starts the drain again.
  void deferDrain() { drainDeferred_ = true; }

 private:
  struct Line {
    std::uint64_t next = 0;
    std::uint64_t serving = 0;
    bool handingOut = false;
  };
  void forgetIfIdle(const Issue& issue) {
    const Line& line = lines_.at(issue);
    if (line.serving == line.next && !line.handingOut) lines_.erase(issue);
  }

  std::map<Issue, Line> lines_;
  bool drainDeferred_ = false;
};

}  // namespace kelbo::dispatcher

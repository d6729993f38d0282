/*
 * Finds child commands whose names resemble a mistyped word and formats them as a block to append
 * to an error message. A name qualifies by a small edit distance or because the typed word is its
 * beginning.
 */
#include "cli/suggestions.hpp"

#include <algorithm>
#include <numeric>

#include "base/text.hpp"
#include "cli/command_impl.hpp"
#include "cli/command_queries.hpp"

namespace kelbo::cli {
namespace {

// Two edits cover a swap of neighbouring letters: "tset" and "test" differ by two substitutions.
constexpr std::size_t kMaximumDistance = 2;

}  // namespace

std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> previous(b.size() + 1);
  std::vector<std::size_t> current(b.size() + 1);
  // Row zero: turning an empty text into the first j bytes of b takes j insertions. Two rows are
  // enough, as each cell needs only its left, upper and upper-left neighbours.
  std::iota(previous.begin(), previous.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    std::swap(previous, current);
  }
  // The last swap left the finished row in previous.
  return previous[b.size()];
}

std::vector<std::string> suggestionsFor(const Command& command, std::string_view word) {
  const std::string typed = toLowerAscii(word);
  std::vector<std::string> suggestions;
  for (const auto& child : command.impl().children) {
    if (!isListed(*child)) continue;
    const std::string name = toLowerAscii(child->name());
    const bool close = editDistance(typed, name) <= kMaximumDistance;
    // Catches unfinished words that the distance misses: "ser" is 3 edits from "server" but begins
    // it.
    const bool prefix = name.starts_with(typed);
    if (close || prefix) suggestions.push_back(child->name());
  }
  return suggestions;
}

std::string suggestionBlock(const Command& command, std::string_view word) {
  const std::vector<std::string> suggestions = suggestionsFor(command, word);
  if (suggestions.empty()) return "";
  std::string block = "\n\nDid you mean this?\n";
  for (const auto& name : suggestions) block += "\t" + name + "\n";
  return block;
}

}  // namespace kelbo::cli

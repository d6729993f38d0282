/*
 * Tells whether a string is a plain owner/name pair by splitting it at the first slash and holding
 * both halves to the same rule.
 */
#include "wire/repo_name.hpp"

#include <algorithm>

namespace kelbo::wire {
namespace {

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

bool isPlainNamePart(std::string_view part) {
  return !part.empty() && part != "." && part != ".." && std::ranges::all_of(part, isNameCharacter);
}

}  // namespace

bool isPlainRepoName(std::string_view repo) {
  const std::size_t slash = repo.find('/');
  if (slash == std::string_view::npos) return false;
  // A further slash ends up in the second half and is refused there: "a/b/c" splits into "a" and
  // "b/c".
  return isPlainNamePart(repo.substr(0, slash)) && isPlainNamePart(repo.substr(slash + 1));
}

}  // namespace kelbo::wire

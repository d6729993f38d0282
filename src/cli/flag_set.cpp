/*
 * Keeps a command's flags, finds them by name or letter, and tells help which type word and
 * default to show. Parsed values are not kept here; they pass through each flag's set and reset
 * functions. Look-ups scan in the order added, so the first of two equal names wins.
 */
#include "cli/flag_set.hpp"

#include <algorithm>

namespace kelbo::cli {

std::string_view Flag::typeWord() const {
  if (!value_word.empty()) return value_word;
  switch (kind) {
    case FlagKind::kString:
      return "string";
    case FlagKind::kInteger:
      return "int";
    case FlagKind::kStringList:
      return "stringArray";
    case FlagKind::kDuration:
      return "duration";
    case FlagKind::kBoolean:
      break;
  }
  return "";
}

bool Flag::defaultIsZero() const {
  // Compares text, not values, so default_text must have this exact form: "0s" counts as zero,
  // "0ms" does not.
  switch (kind) {
    case FlagKind::kString:
      return default_text.empty();
    case FlagKind::kInteger:
      return default_text == "0";
    case FlagKind::kBoolean:
      return default_text == "false";
    case FlagKind::kStringList:
      return default_text == "[]";
    case FlagKind::kDuration:
      return default_text == "0s";
  }
  return true;
}

// Each flag has its own allocation, so pointers from find() and sorted() stay valid when the
// vector grows.
void FlagSet::add(Flag flag) { flags_.push_back(std::make_unique<Flag>(std::move(flag))); }

Flag* FlagSet::find(std::string_view name) const {
  for (const auto& flag : flags_) {
    if (flag->name == name) return flag.get();
  }
  return nullptr;
}

Flag* FlagSet::findShorthand(char shorthand) const {
  // Flags without a letter store '\0', so a search for it would otherwise match the first of them.
  if (shorthand == '\0') return nullptr;
  for (const auto& flag : flags_) {
    if (flag->shorthand == shorthand) return flag.get();
  }
  return nullptr;
}

std::vector<const Flag*> FlagSet::sorted() const {
  std::vector<const Flag*> result;
  result.reserve(flags_.size());
  for (const auto& flag : flags_) result.push_back(flag.get());
  std::sort(result.begin(), result.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return result;
}

void FlagSet::resetAll() const {
  for (const auto& flag : flags_) flag->reset();
}

}  // namespace kelbo::cli

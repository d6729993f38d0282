#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kelbo::cli {

enum class FlagKind { kString, kInteger, kBoolean, kStringList, kDuration };

struct Flag {
  std::string name;
  char shorthand = '\0';  // '\0' when the flag has no one-letter form
  FlagKind kind = FlagKind::kString;
  std::string help;
  std::string default_text;  // the default as help shows it
  // Stores a value given on the command line; fails with the reader's reason.
  std::function<Status(std::string_view value)> set;
  // Puts the default back into the caller's storage, so that every run starts from it.
  std::function<void()> reset;
  // Shown in help in place of the type word when set ("k=v").
  std::string value_word = {};

  // Booleans take no separate value: "--name" alone means true.
  [[nodiscard]] bool takesValue() const { return kind != FlagKind::kBoolean; }
  // The type word of help texts: "string", "int", "stringArray", "duration", or "" for
  // booleans.
  [[nodiscard]] std::string_view typeWord() const;
  // Whether help leaves the default out (empty text, 0, false, empty list).
  [[nodiscard]] bool defaultIsZero() const;
};

// The flags of one command, kept in the order defined.
class FlagSet {
 public:
  void add(Flag flag);
  [[nodiscard]] Flag* find(std::string_view name) const;
  [[nodiscard]] Flag* findShorthand(char shorthand) const;
  // All flags sorted by name.
  [[nodiscard]] std::vector<const Flag*> sorted() const;
  void resetAll() const;

 private:
  std::vector<std::unique_ptr<Flag>> flags_;
};

}  // namespace kelbo::cli

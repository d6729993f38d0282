/*
 * Splits a command's arguments into flag values and positional words in one pass from left to
 * right. parseFlags() takes words from a WordQueue and hands those that start with a dash, except
 * "-" and "--", to the long or shorthand reader. The readers share that queue, so a flag can take
 * the next word as its value before the main loop sees it. Values are stored as they are read, so
 * flags read before an error keep their new values.
 */
#include "cli/flag_parser.hpp"

#include <string>

#include "base/quote.hpp"

namespace kelbo::cli {
namespace {

// Words not yet read, in order.
class WordQueue {
 public:
  explicit WordQueue(const Arguments& words) : words_(words) {}
  [[nodiscard]] bool empty() const { return next_ == words_.size(); }
  // Needs a non-empty queue; callers test empty() first.
  const std::string& take() { return words_[next_++]; }
  void takeRest(Arguments& into) {
    while (!empty()) into.push_back(take());
  }

 private:
  // Held by reference, so the caller's words must outlive the queue.
  const Arguments& words_;
  std::size_t next_ = 0;
};

std::string flagLabel(const Flag& flag) {
  return flag.shorthand != '\0' ? std::string("-") + flag.shorthand + ", --" + flag.name
                                : "--" + flag.name;
}

Status setFlag(Flag& flag, std::string_view value) {
  Status status = flag.set(value);
  if (!status) {
    return Error("invalid argument " + quote(value) + " for " + quote(flagLabel(flag)) +
                 " flag: " + status.error().message());
  }
  return success();
}

Status parseLongFlag(FlagSet& flags, const std::string& word, WordQueue& rest) {
  std::string_view name = std::string_view(word).substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Error("bad flag syntax: " + word);
  }
  // The first "=" splits the word: "--set=a=b" gives the name "set" and the value "a=b", and
  // "--set=" gives an empty value.
  const std::size_t equals = name.find('=');
  const bool has_value = equals != std::string_view::npos;
  std::string_view value;
  if (has_value) {
    value = name.substr(equals + 1);
    name = name.substr(0, equals);
  }
  Flag* flag = flags.find(name);
  if (flag == nullptr) return Error("unknown flag: --" + std::string(name));
  if (has_value) return setFlag(*flag, value);
  // A boolean leaves the next word alone: in "--all false" the word "false" stays positional,
  // while "--all=false" sets the flag.
  if (!flag->takesValue()) return setFlag(*flag, "true");
  if (rest.empty()) return Error("flag needs an argument: " + word);
  // The next word is taken whatever it looks like, even if it starts with a dash.
  return setFlag(*flag, rest.take());
}

// Reads one shorthand letter at the start of `letters`; returns the letters left over.
Result<std::string_view> parseOneShorthand(FlagSet& flags, std::string_view letters,
                                           WordQueue& rest) {
  const char letter = letters[0];
  Flag* flag = flags.findShorthand(letter);
  if (flag == nullptr) {
    return Error("unknown shorthand flag: " + quoteCharacter(static_cast<unsigned char>(letter)) +
                 " in -" + std::string(letters));
  }
  Status status = success();
  std::string_view left = letters.substr(1);
  // Comes before the boolean case so that "-v=false" works. With v a boolean and n taking a value,
  // "-vn5" sets v, leaves "n5", and the next call sets n to "5"; "-n 5" reaches the queue instead.
  if (letters.size() > 2 && letters[1] == '=') {
    status = setFlag(*flag, letters.substr(2));
    left = {};
  } else if (!flag->takesValue()) {
    status = setFlag(*flag, "true");
  } else if (letters.size() > 1) {
    status = setFlag(*flag, letters.substr(1));
    left = {};
  } else if (!rest.empty()) {
    status = setFlag(*flag, rest.take());
  } else {
    return Error("flag needs an argument: " + quoteCharacter(static_cast<unsigned char>(letter)) +
                 " in -" + std::string(letters));
  }
  KELBO_TRY(status);
  return left;
}

Status parseShorthandFlags(FlagSet& flags, const std::string& word, WordQueue& rest) {
  std::string_view letters = std::string_view(word).substr(1);
  // Ends because each successful call uses up at least one letter.
  while (!letters.empty()) {
    KELBO_TRY_ASSIGN(letters, parseOneShorthand(flags, letters, rest));
  }
  return success();
}

}  // namespace

Result<Arguments> parseFlags(FlagSet& flags, const Arguments& arguments) {
  Arguments positional;
  WordQueue words(arguments);
  while (!words.empty()) {
    const std::string& word = words.take();
    // An empty word and a lone "-" are positional.
    if (word.size() < 2 || word[0] != '-') {
      positional.push_back(word);
      continue;
    }
    if (word == "--") {
      words.takeRest(positional);
      break;
    }
    KELBO_TRY(word[1] == '-' ? parseLongFlag(flags, word, words)
                             : parseShorthandFlags(flags, word, words));
  }
  return positional;
}

}  // namespace kelbo::cli

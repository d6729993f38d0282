#include "agent/slot_identity.hpp"

#include <limits>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "platform/working_directory.hpp"

namespace kelbo::agent {
namespace {

constexpr std::string_view kSlotPrefix = "kelbo-slot-";

// White space that a formatted scan skips before a number; a line break is not among it.
bool isSkippableSpace(char32_t c) { return c != U'\n' && isUnicodeSpace(c); }

std::string_view skipSpace(std::string_view text) {
  while (!text.empty()) {
    if (text.starts_with("\r\n")) return text;  // a line break ends the skipping
    const utf8::DecodedRune rune = utf8::decodeFirst(text);
    if (!rune.valid || !isSkippableSpace(rune.code_point)) return text;
    text.remove_prefix(rune.length);
  }
  return text;
}

// Reads "kelbo-slot-%d" at the start of `name`; returns N when it is greater than 0.
std::optional<std::int64_t> slotNumber(std::string_view name) {
  if (!name.starts_with(kSlotPrefix)) return std::nullopt;
  std::string_view rest = skipSpace(name.substr(kSlotPrefix.size()));
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  // Accumulated as a negative number so that the most negative value fits as well.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  std::size_t digits = 0;
  for (; digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9'; ++digits) {
    const int digit = rest[digits] - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (digits == 0) return std::nullopt;
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  if (value <= 0) return std::nullopt;
  return value;
}

// Lexical clean-up of a slash-separated path: single slashes, no "." elements, ".." resolved
// against a preceding element where there is one; "." for an empty result.
std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> elements;
  std::size_t position = 0;
  while (position <= path.size()) {
    std::size_t end = path.find('/', position);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(position, end - position);
    position = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    elements.push_back(element);
  }
  std::string cleaned = rooted ? "/" : "";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) cleaned.push_back('/');
    cleaned.append(elements[i]);
  }
  return cleaned.empty() ? "." : cleaned;
}

std::string_view lastElement(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string parentPath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return cleanPath(slash == std::string_view::npos ? std::string_view{}
                                                   : path.substr(0, slash + 1));
}

std::optional<SlotInfo> slotNamed(std::string_view element) {
  const std::optional<std::int64_t> number = slotNumber(element);
  if (!number) return std::nullopt;
  return SlotInfo{std::string(element), slotPort(*number)};
}

// The innermost element of a cleaned path that names a slot.
std::optional<SlotInfo> innermostSlot(std::string_view cleaned) {
  while (!cleaned.empty()) {
    const std::size_t slash = cleaned.rfind('/');
    if (slash == std::string_view::npos) return slotNamed(cleaned);
    if (std::optional<SlotInfo> slot = slotNamed(cleaned.substr(slash + 1))) return slot;
    cleaned = cleaned.substr(0, slash);
  }
  return std::nullopt;
}

}  // namespace

std::int64_t slotPort(std::int64_t number) {
  // Wraps like the 64-bit arithmetic it stands for instead of overflowing.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(number) + 19998U);
}

Result<SlotInfo> slotInfoFromPath(std::string_view path) {
  // The last element as written ("x/kelbo-slot-1/" included), then the elements of the cleaned
  // parent from the innermost out, so "kelbo-slot-1/.." is inside kelbo-slot-1.
  std::optional<SlotInfo> slot = slotNamed(lastElement(path));
  if (!slot) slot = innermostSlot(parentPath(path));
  if (slot) return *std::move(slot);
  return Error("not inside a kelbo-slot-N worktree (current path: " + std::string(path) + ")");
}

Result<SlotInfo> currentSlotInfo() {
  Result<std::string> directory = platform::workingDirectory();
  if (!directory) return wrapError("getting working directory", directory.error());
  return slotInfoFromPath(*directory);
}

}  // namespace kelbo::agent

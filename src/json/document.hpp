#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kelbo::json {

enum class ValueKind { kNull, kBoolean, kNumber, kString, kArray, kObject };

using NodeIndex = std::uint32_t;
inline constexpr NodeIndex kNoNode = 0xFFFFFFFF;

// One parsed JSON value. Nodes live in one flat vector, linked by index, so a document of any
// depth is freed without recursion.
struct Node {
  ValueKind kind = ValueKind::kNull;
  // Member name when the node is an object member (decoded, as received).
  std::string key;
  // String: the decoded text. Number: the literal as written. Boolean: "true" or "false".
  std::string text;
  NodeIndex first_child = kNoNode;
  NodeIndex last_child = kNoNode;
  NodeIndex next_sibling = kNoNode;
};

// A parsed JSON value with its members in document order, duplicate keys kept.
class Document {
 public:
  [[nodiscard]] NodeIndex root() const { return 0; }
  [[nodiscard]] const Node& node(NodeIndex index) const { return nodes_[index]; }
  [[nodiscard]] bool empty() const { return nodes_.empty(); }

  // Appends a child to an array or object node and returns its index.
  NodeIndex append(NodeIndex parent, ValueKind kind, std::string key, std::string text);
  NodeIndex addRoot(ValueKind kind, std::string text);

 private:
  std::vector<Node> nodes_;
};

// How much of a body is parsed.
enum class ParseMode {
  // The body is exactly one JSON value; only white space may surround it.
  kWholeBody,
  // The first JSON value of the body; whatever follows it is not looked at.
  kFirstValue,
};

// Parses JSON text (RFC 8259, nesting up to 10000 levels). Strings are decoded with every
// byte that is not valid UTF-8, and every lone low surrogate escape, replaced by U+FFFD; a lone
// high surrogate escape and a number beyond the double range (1e400) are syntax errors.
// Errors read like "unexpected end of JSON input" or "invalid character 'x' looking for
// beginning of value". In FirstValue mode a body holding only white space fails with "EOF"
// and a value cut short with "unexpected EOF".
Result<Document> parse(std::string_view text, ParseMode mode = ParseMode::kWholeBody);

}  // namespace kelbo::json

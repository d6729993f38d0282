/*
 * Turns JSON text into a flat vector of nodes linked by index. parse feeds the reader's events to
 * TreeBuilder, which keeps the open containers on a stack and adds each value under the innermost
 * one, so a parent always precedes its children in the vector.
 */
#include "json/document.hpp"

#include <utility>

#include "json/sax.hpp"

namespace kelbo::json {

NodeIndex Document::addRoot(ValueKind kind, std::string text) {
  // Dropping earlier nodes puts the new root at index 0, which root() assumes.
  nodes_.clear();
  nodes_.push_back(Node{kind, {}, std::move(text)});
  return 0;
}

NodeIndex Document::append(NodeIndex parent, ValueKind kind, std::string key, std::string text) {
  const auto index = static_cast<NodeIndex>(nodes_.size());
  nodes_.push_back(Node{kind, std::move(key), std::move(text)});
  // Taken only after push_back, which may reallocate the vector and leave an earlier reference
  // dangling.
  Node& owner = nodes_[parent];
  if (owner.last_child == kNoNode) {
    owner.first_child = index;
  } else {
    nodes_[owner.last_child].next_sibling = index;
  }
  owner.last_child = index;
  return index;
}

namespace {

// Builds a Document from the reader's events.
class TreeBuilder final : public EventSink {
 public:
  explicit TreeBuilder(Document& document) : document_(document) {}

  void beginObject() override { open(ValueKind::kObject); }
  void endObject() override { parents_.pop_back(); }
  void beginArray() override { open(ValueKind::kArray); }
  void endArray() override { parents_.pop_back(); }
  void key(std::string_view decoded) override { key_ = decoded; }
  void scalar(ValueKind kind, std::string_view text) override { add(kind, std::string(text)); }

 private:
  NodeIndex add(ValueKind kind, std::string text) {
    if (parents_.empty()) {
      return document_.addRoot(kind, std::move(text));
    }
    return document_.append(parents_.back(), kind, std::move(key_), std::move(text));
  }
  // add runs before the push, so a container is linked to the one enclosing it and not to itself.
  void open(ValueKind kind) { parents_.push_back(add(kind, {})); }

  Document& document_;
  std::vector<NodeIndex> parents_;
  std::string key_;
};

}  // namespace

Result<Document> parse(std::string_view text, ParseMode mode) {
  Document document;
  TreeBuilder builder(document);
  Result<std::size_t> read = readEvents(text, mode, builder);
  if (!read) {
    return std::move(read).error();
  }
  return document;
}

}  // namespace kelbo::json

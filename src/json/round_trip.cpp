/*
 * Brings JSON text to a normal form by parsing it and writing the tree back out. roundTrip parses
 * into a Document and hands its root to writeGeneral, which first runs checkNumbers over the whole
 * subtree and only then writes, so a failure there leaves the writer untouched. Writing uses an
 * explicit stack of frames: writeNode emits a scalar or opens a container and pushes its children,
 * and the loop in writeGeneral writes the next child of the top frame or closes it.
 */
#include "json/round_trip.hpp"

#include <algorithm>
#include <vector>

#include "json/number_format.hpp"

namespace kelbo::json {
namespace {

// The members to write: sorted by key, the last of each run of equal keys kept.
std::vector<NodeIndex> orderedMembers(const Document& document, const Node& object) {
  std::vector<NodeIndex> members;
  for (NodeIndex child = object.first_child; child != kNoNode;
       child = document.node(child).next_sibling) {
    members.push_back(child);
  }
  // The sort must be stable: equal keys stay in document order, so the last of a run is the last
  // one in the text. Members b:1, a:2, a:3 sort to a:2, a:3, b:1, and a:3 and b:1 are kept.
  std::stable_sort(members.begin(), members.end(), [&document](NodeIndex a, NodeIndex b) {
    return document.node(a).key < document.node(b).key;
  });
  std::vector<NodeIndex> kept;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const bool overridden = i + 1 < members.size() &&
                            document.node(members[i + 1]).key == document.node(members[i]).key;
    if (!overridden) {
      kept.push_back(members[i]);
    }
  }
  return kept;
}

std::vector<NodeIndex> elements(const Document& document, const Node& array) {
  std::vector<NodeIndex> children;
  for (NodeIndex child = array.first_child; child != kNoNode;
       child = document.node(child).next_sibling) {
    children.push_back(child);
  }
  return children;
}

// An open container. next indexes the child to write next; when it reaches children.size() the
// container is due to be closed.
struct Frame {
  std::vector<NodeIndex> children;
  std::size_t next = 0;
  bool object = false;
};

// Writes the node; a container is opened and pushed so that nesting never recurses.
void writeNode(Writer& writer, const Document& document, NodeIndex index,
               std::vector<Frame>& frames) {
  const Node& node = document.node(index);
  switch (node.kind) {
    case ValueKind::kNull:
      writer.null();
      break;
    case ValueKind::kBoolean:
      writer.boolean(node.text == "true");
      break;
    case ValueKind::kNumber:
      // The dereference relies on checkNumbers having accepted every number below the node given
      // to writeGeneral.
      writer.raw(*formatNumberLiteral(node.text));
      break;
    case ValueKind::kString:
      writer.string(node.text);
      break;
    case ValueKind::kArray:
      writer.beginArray();
      frames.push_back(Frame{elements(document, node), 0, false});
      break;
    case ValueKind::kObject:
      writer.beginObject();
      frames.push_back(Frame{orderedMembers(document, node), 0, true});
      break;
  }
}

// Walks the tree with its own stack instead of recursing. It also visits members that
// orderedMembers later drops, so an out-of-range number fails the call even under an overridden
// key.
Status checkNumbers(const Document& document, NodeIndex index) {
  std::vector<NodeIndex> pending{index};
  while (!pending.empty()) {
    const NodeIndex current = pending.back();
    pending.pop_back();
    const Node& node = document.node(current);
    if (node.kind == ValueKind::kNumber && !formatNumberLiteral(node.text)) {
      return Error("cannot unmarshal number " + node.text + " into value of type float64");
    }
    for (NodeIndex child = node.first_child; child != kNoNode;
         child = document.node(child).next_sibling) {
      pending.push_back(child);
    }
  }
  return success();
}

}  // namespace

Status writeGeneral(Writer& writer, const Document& document, NodeIndex index) {
  if (Status numbers = checkNumbers(document, index); !numbers) {
    return numbers;
  }
  std::vector<Frame> frames;
  writeNode(writer, document, index, frames);
  // A scalar at the top pushes no frame, so the loop does not run for it.
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next == top.children.size()) {
      top.object ? writer.endObject() : writer.endArray();
      frames.pop_back();
      continue;
    }
    const NodeIndex child = top.children[top.next++];
    if (top.object) {
      writer.key(document.node(child).key);
    }
    writeNode(writer, document, child, frames);  // may invalidate top
  }
  return success();
}

Result<std::string> roundTrip(std::string_view text) {
  Result<Document> document = parse(text);
  if (!document) {
    return std::move(document).error();
  }
  Writer writer;
  if (Status written = writeGeneral(writer, *document, document->root()); !written) {
    return std::move(written).error();
  }
  return writer.take();
}

}  // namespace kelbo::json

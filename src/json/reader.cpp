/*
 * Decodes a parsed JSON tree into records through tables of keys and decoder callbacks.
 * decodeMembers walks an object's members, asks Fields::find for the binding and runs its decoder,
 * which checks the node's kind and then writes through a captured reference. Nested objects and
 * arrays come back here through decodeNode, carrying the path that typeError puts in its message.
 * The first failure stops the walk and is returned unchanged.
 */
#include "json/reader.hpp"

#include <charconv>

#include "base/text.hpp"

namespace kelbo::json {
namespace {

std::string_view kindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::kNull:
      return "null";
    case ValueKind::kBoolean:
      return "bool";
    case ValueKind::kNumber:
      return "number";
    case ValueKind::kString:
      return "string";
    case ValueKind::kArray:
      return "array";
    case ValueKind::kObject:
      return "object";
  }
  return "value";
}

}  // namespace

namespace detail {

// The root has an empty path, so "ref" inside "head" gives "head.ref" and a top-level key gets no
// leading dot.
std::string joinPath(const std::string& path, std::string_view key) {
  if (path.empty()) {
    return std::string(key);
  }
  return path + "." + std::string(key);
}

Status typeError(const Document& document, NodeIndex index, std::string_view path,
                 std::string_view type) {
  const Node& node = document.node(index);
  std::string what(kindName(node.kind));
  // Only numbers show their literal, since the kind alone would not explain why 1.5 fails for an
  // int64 field.
  if (node.kind == ValueKind::kNumber) {
    what += " " + node.text;
  }
  if (path.empty()) {
    return Error("cannot unmarshal " + what + " into value of type " + std::string(type));
  }
  return Error("cannot unmarshal " + what + " into field " + std::string(path) + " of type " +
               std::string(type));
}

// The path goes unused because visit carries its own; errors inside an array therefore name the
// field without an element index.
Status forEachElement(const Document& document, NodeIndex index, const std::string& /*path*/,
                      const std::function<Status(NodeIndex)>& visit) {
  for (NodeIndex child = document.node(index).first_child; child != kNoNode;
       child = document.node(child).next_sibling) {
    if (Status visited = visit(child); !visited) {
      return visited;
    }
  }
  return success();
}

Status decodeMembers(const Document& document, NodeIndex index, const std::string& path,
                     const Fields& fields) {
  for (NodeIndex child = document.node(index).first_child; child != kNoNode;
       child = document.node(child).next_sibling) {
    const Fields::Binding* binding = fields.find(document.node(child).key);
    if (binding == nullptr) {
      continue;
    }
    // The path uses the bound key, not the document's spelling, so a member "ID" matched to "id"
    // is reported as "id".
    if (Status decoded = binding->decode(document, child, joinPath(path, binding->key)); !decoded) {
      return decoded;
    }
  }
  return success();
}

}  // namespace detail

void Fields::bind(std::string_view key, detail::FieldDecoder decoder) {
  bindings_.push_back(Binding{key, std::move(decoder)});
}

const Fields::Binding* Fields::find(std::string_view key) const {
  // Exact matches get a full pass of their own, so a binding that differs only in case cannot win
  // by being registered earlier.
  for (const Binding& binding : bindings_) {
    if (binding.key == key) {
      return &binding;
    }
  }
  for (const Binding& binding : bindings_) {
    if (equalsFoldingCase(binding.key, key)) {
      return &binding;
    }
  }
  return nullptr;
}

void Fields::string(std::string_view key, std::string& field) {
  // The decoder holds a reference to the field, so the record must stay alive and in place while
  // this table is in use.
  bind(key, [&field](const Document& document, NodeIndex index, const std::string& path) -> Status {
    const Node& node = document.node(index);
    if (node.kind == ValueKind::kNull) {
      return success();
    }
    if (node.kind != ValueKind::kString) {
      return detail::typeError(document, index, path, "string");
    }
    field = node.text;
    return success();
  });
}

void Fields::integer(std::string_view key, std::int64_t& field) {
  bind(key, [&field](const Document& document, NodeIndex index, const std::string& path) -> Status {
    const Node& node = document.node(index);
    if (node.kind == ValueKind::kNull) {
      return success();
    }
    if (node.kind != ValueKind::kNumber) {
      return detail::typeError(document, index, path, "int64");
    }
    std::int64_t value = 0;
    const char* end = node.text.data() + node.text.size();
    const auto [stop, error] = std::from_chars(node.text.data(), end, value);
    // The whole literal must be consumed: 1.5 stops at the point and 1e3 at the e, and both are
    // refused. Parsing into a local keeps the field unchanged on failure.
    if (error != std::errc() || stop != end) {
      return detail::typeError(document, index, path, "int64");
    }
    field = value;
    return success();
  });
}

void Fields::boolean(std::string_view key, bool& field) {
  bind(key, [&field](const Document& document, NodeIndex index, const std::string& path) -> Status {
    const Node& node = document.node(index);
    if (node.kind == ValueKind::kNull) {
      return success();
    }
    if (node.kind != ValueKind::kBoolean) {
      return detail::typeError(document, index, path, "bool");
    }
    // A boolean node's text is either "true" or "false", so one comparison is enough.
    field = node.text == "true";
    return success();
  });
}

}  // namespace kelbo::json

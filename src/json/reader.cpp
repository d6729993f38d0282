#include "json/reader.hpp"

#include <charconv>

namespace kelbo::json {
namespace {

std::string_view kindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::Null: return "null";
    case ValueKind::Boolean: return "bool";
    case ValueKind::Number: return "number";
    case ValueKind::String: return "string";
    case ValueKind::Array: return "array";
    case ValueKind::Object: return "object";
  }
  return "value";
}

// The next code point of text at `at`, simply case-folded to the representative that ASCII
// keys use: ASCII upper case to lower, KELVIN SIGN to 'k', LONG S to 's'. Other code points
// come back unchanged; ill-formed bytes come back one at a time.
char32_t nextFolded(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    ++at;
    return (lead >= 'A' && lead <= 'Z') ? static_cast<char32_t>(lead + ('a' - 'A')) : lead;
  }
  if (text.substr(at, 3) == "\xE2\x84\xAA") {
    at += 3;
    return U'k';
  }
  if (text.substr(at, 2) == "\xC5\xBF") {
    at += 2;
    return U's';
  }
  ++at;
  return 0x100 + lead;  // outside the ASCII range, so it matches only itself
}

bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (nextFolded(a, i) != nextFolded(b, j)) {
      return false;
    }
  }
  return i == a.size() && j == b.size();
}

}  // namespace

namespace detail {

std::string joinPath(const std::string& path, std::string_view key) {
  if (path.empty()) {
    return std::string(key);
  }
  return path + "." + std::string(key);
}

Status typeError(const Document& document, NodeIndex index, std::string_view path, std::string_view type) {
  const Node& node = document.node(index);
  std::string what(kindName(node.kind));
  if (node.kind == ValueKind::Number) {
    what += " " + node.text;
  }
  if (path.empty()) {
    return Error("cannot unmarshal " + what + " into value of type " + std::string(type));
  }
  return Error("cannot unmarshal " + what + " into field " + std::string(path) + " of type " + std::string(type));
}

Status forEachElement(const Document& document, NodeIndex index, const std::string& /*path*/,
                      const std::function<Status(NodeIndex)>& visit) {
  for (NodeIndex child = document.node(index).first_child; child != kNoNode; child = document.node(child).next_sibling) {
    if (Status visited = visit(child); !visited) {
      return visited;
    }
  }
  return success();
}

Status decodeMembers(const Document& document, NodeIndex index, const std::string& path, const Fields& fields) {
  for (NodeIndex child = document.node(index).first_child; child != kNoNode; child = document.node(child).next_sibling) {
    const Fields::Binding* binding = fields.find(document.node(child).key);
    if (binding == nullptr) {
      continue;
    }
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
  for (const Binding& binding : bindings_) {
    if (binding.key == key) {
      return &binding;
    }
  }
  for (const Binding& binding : bindings_) {
    if (equalFold(binding.key, key)) {
      return &binding;
    }
  }
  return nullptr;
}

void Fields::string(std::string_view key, std::string& field) {
  bind(key, [&field](const Document& document, NodeIndex index, const std::string& path) -> Status {
    const Node& node = document.node(index);
    if (node.kind == ValueKind::Null) {
      return success();
    }
    if (node.kind != ValueKind::String) {
      return detail::typeError(document, index, path, "string");
    }
    field = node.text;
    return success();
  });
}

void Fields::integer(std::string_view key, std::int64_t& field) {
  bind(key, [&field](const Document& document, NodeIndex index, const std::string& path) -> Status {
    const Node& node = document.node(index);
    if (node.kind == ValueKind::Null) {
      return success();
    }
    if (node.kind != ValueKind::Number) {
      return detail::typeError(document, index, path, "int64");
    }
    std::int64_t value = 0;
    const char* end = node.text.data() + node.text.size();
    const auto [stop, error] = std::from_chars(node.text.data(), end, value);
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
    if (node.kind == ValueKind::Null) {
      return success();
    }
    if (node.kind != ValueKind::Boolean) {
      return detail::typeError(document, index, path, "bool");
    }
    field = node.text == "true";
    return success();
  });
}

}  // namespace kelbo::json

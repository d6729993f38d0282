#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "json/document.hpp"

// Decoding JSON bodies into records by binding keys to fields.
//
// A record type gets a describeFields function in its own namespace (found by argument
// lookup) that binds each key to a field:
//
//   struct prHead { std::string Ref; };
//   struct prResponse { prHead Head; };
//   struct workflowRun { std::int64_t ID = 0; std::string Title; };
//   struct runList { std::vector<workflowRun> Runs; };
//
//   void describeFields(json::Fields& fields, prHead& head) { fields.string("ref", head.Ref); }
//   void describeFields(json::Fields& fields, prResponse& pr) { fields.object("head", pr.Head); }
//   void describeFields(json::Fields& fields, workflowRun& run) {
//     fields.integer("id", run.ID);
//     fields.string("title", run.Title);
//   }
//   void describeFields(json::Fields& fields, runList& list) { fields.array("workflow_runs",
//   list.Runs); }
//
//   prResponse pr;
//   Status decoded = json::decode(body, pr);                                // whole body
//   std::vector<workflowFile> files;
//   Status listed = json::decode(body, files, json::ParseMode::kFirstValue);  // a bare array
//
// Rules: members are taken in document order, so the last of duplicate keys wins; a key
// matches its field exactly, otherwise ignoring letter case (simple case folding: for the
// ASCII keys that fields use, KELVIN SIGN also matches 'k' and LONG S matches 's'); keys
// that match no field are ignored; null leaves a field as it was; a value of another JSON
// type, or a number with a fraction, an exponent or out of int64 range for an integer
// field, fails the whole decode, e.g. "cannot unmarshal string into field id of type int64".
// Fields may already be partly filled when a decode fails. Syntax errors are those of
// json::parse (see document.hpp), for example "unexpected end of JSON input".
namespace kelbo::json {

class Fields;

namespace detail {
using FieldDecoder = std::function<Status(const Document&, NodeIndex, const std::string& path)>;
Status typeError(const Document& document, NodeIndex index, std::string_view path,
                 std::string_view type);
Status forEachElement(const Document& document, NodeIndex index, const std::string& path,
                      const std::function<Status(NodeIndex)>& visit);
Status decodeMembers(const Document& document, NodeIndex index, const std::string& path,
                     const Fields& fields);
std::string joinPath(const std::string& path, std::string_view key);
}  // namespace detail

// Decodes the node into a record through its describeFields.
template <typename Record>
Status decodeNode(const Document& document, NodeIndex index, const std::string& path,
                  Record& record);

// Decodes the node into a list of records; null leaves the list as it was.
template <typename Record>
Status decodeNode(const Document& document, NodeIndex index, const std::string& path,
                  std::vector<Record>& records);

// The key-to-field table of one record, filled by its describeFields. Keys are kept as views:
// pass string literals.
class Fields {
 public:
  void string(std::string_view key, std::string& field);
  void integer(std::string_view key, std::int64_t& field);
  void boolean(std::string_view key, bool& field);

  template <typename Record>
  void object(std::string_view key, Record& field) {
    bind(key, [&field](const Document& document, NodeIndex index, const std::string& path) {
      return decodeNode(document, index, path, field);
    });
  }

  template <typename Record>
  void array(std::string_view key, std::vector<Record>& field) {
    bind(key, [&field](const Document& document, NodeIndex index, const std::string& path) {
      return decodeNode(document, index, path, field);
    });
  }

  struct Binding {
    std::string_view key;
    detail::FieldDecoder decode;
  };
  // The binding for a member key, or nullptr: exact match first, then case-insensitive.
  [[nodiscard]] const Binding* find(std::string_view key) const;

 private:
  void bind(std::string_view key, detail::FieldDecoder decoder);
  std::vector<Binding> bindings_;
};

template <typename Record>
Status decodeNode(const Document& document, NodeIndex index, const std::string& path,
                  Record& record) {
  const Node& node = document.node(index);
  if (node.kind == ValueKind::kNull) {
    return success();
  }
  if (node.kind != ValueKind::kObject) {
    return detail::typeError(document, index, path, "object");
  }
  Fields fields;
  describeFields(fields, record);
  return detail::decodeMembers(document, index, path, fields);
}

template <typename Record>
Status decodeNode(const Document& document, NodeIndex index, const std::string& path,
                  std::vector<Record>& records) {
  const Node& node = document.node(index);
  if (node.kind == ValueKind::kNull) {
    return success();
  }
  if (node.kind != ValueKind::kArray) {
    return detail::typeError(document, index, path, "array");
  }
  records.clear();
  return detail::forEachElement(document, index, path, [&](NodeIndex element) {
    records.emplace_back();
    return decodeNode(document, element, path, records.back());
  });
}

// Parses body by mode and decodes it into out: a record or a std::vector of records.
template <typename Target>
Status decode(std::string_view body, Target& out, ParseMode mode = ParseMode::kWholeBody) {
  Result<Document> document = parse(body, mode);
  if (!document) {
    return std::move(document).error();
  }
  return decodeNode(*document, document->root(), std::string(), out);
}

}  // namespace kelbo::json

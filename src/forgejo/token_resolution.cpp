#include "forgejo/token_resolution.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "forgejo/yaml_library.hpp"
#include "net/url_host.hpp"

namespace kelbo::forgejo {
namespace {

// One entry under "logins" in tea's configuration; its other keys are of no interest here.
struct TeaLogin {
  std::string url;
  std::string token;
};

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::optional<std::string> readWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string contents;
  char buffer[4096];
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    contents.append(buffer, static_cast<std::size_t>(file.gcount()));
  }
  if (file.bad()) return std::nullopt;
  return contents;
}

// The first document of a YAML text as libyaml composes it; nodes are reached by index.
class YamlDocument {
 public:
  static std::optional<YamlDocument> parse(const std::string& text) {
    auto library = loadYaml();
    if (!library) return std::nullopt;
    std::optional<YamlDocument> parsed(std::in_place, **library);
    if (!parsed->load(text)) return std::nullopt;
    return parsed;
  }

  explicit YamlDocument(const YamlLibrary& yaml) : yaml_(yaml) {}
  YamlDocument(YamlDocument&& other) noexcept
      : yaml_(other.yaml_),
        document_(other.document_),
        loaded_(std::exchange(other.loaded_, false)) {}
  YamlDocument(const YamlDocument&) = delete;
  YamlDocument& operator=(const YamlDocument&) = delete;
  YamlDocument& operator=(YamlDocument&&) = delete;
  ~YamlDocument() {
    if (loaded_) yaml_.document_delete(&document_);
  }

  // nullptr for an empty document.
  yaml_node_t* root() { return yaml_.document_get_root_node(&document_); }

  // The value of the first entry of `map` whose key is the text `key`; nullptr when none.
  yaml_node_t* member(const yaml_node_t& map, std::string_view key) {
    for (const yaml_node_pair_t* pair = map.data.mapping.pairs.start;
         pair != map.data.mapping.pairs.top; ++pair) {
      const yaml_node_t* name = yaml_.document_get_node(&document_, pair->key);
      if (name != nullptr && name->type == YAML_SCALAR_NODE && textOf(*name) == key) {
        return yaml_.document_get_node(&document_, pair->value);
      }
    }
    return nullptr;
  }

  std::vector<yaml_node_t*> items(const yaml_node_t& sequence) {
    std::vector<yaml_node_t*> nodes;
    for (const yaml_node_item_t* item = sequence.data.sequence.items.start;
         item != sequence.data.sequence.items.top; ++item) {
      nodes.push_back(yaml_.document_get_node(&document_, *item));
    }
    return nodes;
  }

  static std::string_view textOf(const yaml_node_t& scalar) {
    return {reinterpret_cast<const char*>(scalar.data.scalar.value), scalar.data.scalar.length};
  }

  // A missing node, `~`, `null` and an empty plain value all mean "nothing".
  static bool isNull(const yaml_node_t* node) {
    if (node == nullptr) return true;
    if (node->type != YAML_SCALAR_NODE) return false;
    if (node->tag != nullptr &&
        std::strcmp(reinterpret_cast<const char*>(node->tag), YAML_NULL_TAG) == 0) {
      return true;
    }
    if (node->data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return false;
    const std::string_view text = textOf(*node);
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
  }

 private:
  bool load(const std::string& text) {
    yaml_parser_t parser;
    if (yaml_.parser_initialize(&parser) == 0) return false;
    yaml_.parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                  text.size());
    loaded_ = yaml_.parser_load(&parser, &document_) != 0;  // a failed load frees what it built
    yaml_.parser_delete(&parser);
    return loaded_;
  }

  const YamlLibrary& yaml_;
  yaml_document_t document_{};
  bool loaded_ = false;
};

bool isKind(const yaml_node_t* node, yaml_node_type_t kind) {
  return !YamlDocument::isNull(node) && node->type == kind;
}

// A missing key and "~" read as the empty text; a list or a map is of the wrong kind.
bool readText(const yaml_node_t* node, std::string& text) {
  if (YamlDocument::isNull(node)) {
    text.clear();
    return true;
  }
  if (node->type != YAML_SCALAR_NODE) return false;
  text = YamlDocument::textOf(*node);
  return true;
}

// The logins in file order; nullopt when the text is not YAML or a known key holds a value
// of the wrong kind, which disqualifies the whole file.
std::optional<std::vector<TeaLogin>> parseTeaLogins(const std::string& contents) {
  std::optional<YamlDocument> document = YamlDocument::parse(contents);
  if (!document) return std::nullopt;
  std::vector<TeaLogin> logins;
  const yaml_node_t* root = document->root();
  if (YamlDocument::isNull(root)) return logins;
  if (!isKind(root, YAML_MAPPING_NODE)) return std::nullopt;
  const yaml_node_t* entries = document->member(*root, "logins");
  if (YamlDocument::isNull(entries)) return logins;
  if (!isKind(entries, YAML_SEQUENCE_NODE)) return std::nullopt;
  for (const yaml_node_t* entry : document->items(*entries)) {
    TeaLogin& login = logins.emplace_back();
    if (YamlDocument::isNull(entry)) continue;
    if (!isKind(entry, YAML_MAPPING_NODE) ||
        !readText(document->member(*entry, "url"), login.url) ||
        !readText(document->member(*entry, "token"), login.token)) {
      return std::nullopt;
    }
  }
  return logins;
}

std::optional<std::string> tokenAmong(const std::vector<TeaLogin>& logins, std::string_view host) {
  for (const TeaLogin& login : logins) {
    // A login without a token cannot authenticate: keep looking instead of giving up.
    if (login.token.empty()) continue;
    const auto login_host = net::parseUrlHost(login.url);
    if (login_host && *login_host == host) return login.token;
  }
  return std::nullopt;
}

}  // namespace

std::string tokenFromTeaConfig(std::string_view host) {
  const std::string home = environmentValue("HOME");
  if (home.empty()) return "";
  const std::string candidates[] = {home + "/.config/tea/config.yml",
                                    home + "/Library/Application Support/tea/config.yml"};
  for (const std::string& candidate : candidates) {
    const auto contents = readWholeFile(candidate);
    if (!contents) continue;
    const auto logins = parseTeaLogins(*contents);
    if (!logins) continue;
    if (auto token = tokenAmong(*logins, host)) return *std::move(token);
  }
  return "";
}

Result<std::string> resolveToken(std::string_view host) {
  if (std::string token = environmentValue("FORGEJO_TOKEN"); !token.empty()) return token;
  if (std::string token = tokenFromTeaConfig(host); !token.empty()) return token;
  return Error("no token found; set FORGEJO_TOKEN or configure tea");
}

}  // namespace kelbo::forgejo

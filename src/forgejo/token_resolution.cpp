#include "forgejo/token_resolution.hpp"

#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <vector>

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

// A missing key and "~" read as the empty text; a list or a map is of the wrong kind.
bool readText(const YAML::Node& node, std::string& text) {
  if (!node || node.IsNull()) {
    text.clear();
    return true;
  }
  if (!node.IsScalar()) return false;
  text = node.Scalar();
  return true;
}

// The logins in file order; nullopt when the text is not YAML or a known key holds a value
// of the wrong kind, which disqualifies the whole file.
std::optional<std::vector<TeaLogin>> parseTeaLogins(const std::string& contents) {
  try {
    const YAML::Node root = YAML::Load(contents);
    std::vector<TeaLogin> logins;
    if (root.IsNull()) return logins;
    if (!root.IsMap()) return std::nullopt;
    const YAML::Node entries = root["logins"];
    if (!entries || entries.IsNull()) return logins;
    if (!entries.IsSequence()) return std::nullopt;
    for (const YAML::Node& entry : entries) {
      TeaLogin& login = logins.emplace_back();
      if (entry.IsNull()) continue;
      if (!entry.IsMap() || !readText(entry["url"], login.url) ||
          !readText(entry["token"], login.token)) {
        return std::nullopt;
      }
    }
    return logins;
  } catch (const std::exception&) {  // yaml-cpp reports malformed input by throwing
    return std::nullopt;
  }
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

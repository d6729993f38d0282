/*
 * Loads bearer secrets from the environment or a file, puts them on outgoing requests and demands
 * them on incoming ones. loadSecret's optional result feeds both sides: secretHeaders turns it
 * into a header, and requireSecret wraps route handlers so that carriesSecret runs before them.
 * Without a secret, both leave requests and routes as they are. makeCapabilityPath serves callers
 * that cannot send a header, through a random path.
 */
#include "peers/shared_secret.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "base/text.hpp"
#include "platform/secure_random.hpp"

namespace kelbo::peers {
namespace {

constexpr std::size_t kCapabilityBytes = 16;

// Keeps unset (nullopt) apart from set but empty (""); loadSecret treats the first as no secret
// and the second as an error.
std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::string> readSecretFile(std::string_view variable, const std::string& path) {
  const std::string context = concat("reading ", variable, " ", path);
  std::ifstream file(path, std::ios::binary);
  if (!file) return Error(context + ": cannot open file");
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return Error(context + ": read failed");
  // Newline first, then carriage return, so "abc\r\n" gives "abc". Just one line break goes:
  // "abc\n\n" keeps a newline, and other white space stays part of the secret.
  if (content.ends_with('\n')) content.pop_back();
  if (content.ends_with('\r')) content.pop_back();
  return content;
}

bool equalInConstantTime(std::string_view given, std::string_view expected) {
  // Every byte of the longer text is looked at, whatever the first difference.
  const std::size_t length = std::max(given.size(), expected.size());
  // Missing bytes are read as 0 below, so without this start value "ab" would equal "ab" followed
  // by a NUL byte.
  unsigned difference = given.size() == expected.size() ? 0U : 1U;
  for (std::size_t i = 0; i < length; ++i) {
    const auto a = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
    const auto b = static_cast<unsigned char>(i < expected.size() ? expected[i] : 0);
    difference |= static_cast<unsigned>(a ^ b);
  }
  return difference == 0;
}

}  // namespace

Result<std::optional<std::string>> loadSecret(const SecretSource& source) {
  const std::string file_variable = concat(source.variable, "_FILE");
  std::optional<std::string> secret = environmentValue(std::string(source.variable).c_str());
  // The file is consulted only when the variable is unset; a variable set to "" does not fall back
  // to it but fails below.
  if (!secret) {
    const std::optional<std::string> path = environmentValue(file_variable.c_str());
    if (!path) return std::optional<std::string>();
    KELBO_TRY_ASSIGN(std::string from_file, readSecretFile(file_variable, *path));
    secret = std::move(from_file);
  }
  // An empty secret would let a request with "Bearer " and nothing after it pass the check.
  if (secret->empty()) {
    return Error(concat(source.name, " (", source.variable, " or ", file_variable, ") is empty"));
  }
  return secret;
}

Result<std::optional<std::string>> loadSharedSecret() {
  return loadSecret({"KELBO_SECRET", "the shared secret"});
}

std::vector<net::HttpHeader> secretHeaders(const std::optional<std::string>& secret) {
  if (!secret) return {};
  return {{"Authorization", "Bearer " + *secret}};
}

bool carriesSecret(const net::ServerRequest& request, std::string_view secret) {
  // Header names match in any letter case, but the first Authorization header alone decides; a
  // later one is not looked at.
  const auto header = std::ranges::find_if(request.headers, [](const net::HttpHeader& h) {
    return toLowerAscii(h.name) == "authorization";
  });
  if (header == request.headers.end()) return false;
  constexpr std::string_view kScheme = "Bearer ";
  const std::string_view value = header->value;
  // The scheme is matched exactly, with its one space: "bearer x" is refused.
  if (!value.starts_with(kScheme)) return false;
  return equalInConstantTime(value.substr(kScheme.size()), secret);
}

std::vector<net::Route> requireSecret(std::vector<net::Route> routes,
                                      const std::optional<std::string>& secret,
                                      const std::vector<std::string>& open_paths) {
  if (!secret) return routes;
  for (net::Route& route : routes) {
    // Compared with the route's path as a whole string, so an open path does not open longer paths
    // beneath it.
    if (std::ranges::find(open_paths, route.path) != open_paths.end()) continue;
    // The wrapper outlives this call, so it owns the original handler and its own copy of the
    // secret.
    route.handler = [inner = std::move(route.handler),
                     secret = *secret](const net::ServerRequest& request) {
      if (!carriesSecret(request, secret)) return net::plainTextError(401, "unauthorized");
      return inner(request);
    };
  }
  return routes;
}

Result<std::string> makeCapabilityPath() {
  // If the system gives no random bytes the error is returned; there is no fallback to a guessable
  // path.
  KELBO_TRY_ASSIGN(const std::string bytes, platform::secureRandomBytes(kCapabilityBytes));
  return "/wakeup/" + hexText(bytes);
}

}  // namespace kelbo::peers

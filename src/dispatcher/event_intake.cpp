#include "dispatcher/event_intake.hpp"

#include <chrono>

#include "wire/messages.hpp"

namespace kelbo::dispatcher {
namespace {

bool isPlainNamePart(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  for (const char c : part) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

bool isPlainRepoName(std::string_view repo) {
  const std::size_t slash = repo.find('/');
  if (slash == std::string_view::npos) return false;
  return isPlainNamePart(repo.substr(0, slash)) && isPlainNamePart(repo.substr(slash + 1));
}

net::ServerResponse HandleWakeup(Dispatcher& dispatcher, const net::ServerRequest& request) {
  if (request.method != "POST") return net::plainTextError(405, "method not allowed");
  const auto arrived = std::chrono::steady_clock::now();
  Result<wire::wakeupEvent> decoded = wire::decodeWakeupEvent(request.body);
  if (!decoded) return net::plainTextError(400, "invalid JSON");
  dispatcher.receive(*decoded, arrived);
  return net::ServerResponse{};
}

}  // namespace kelbo::dispatcher

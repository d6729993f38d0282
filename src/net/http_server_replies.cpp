/*
 * Builds ready-made replies for request handlers: a plain-text error under a status the caller
 * picks, and a JSON reply that leaves the status at ServerResponse's default.
 */
#include <string>
#include <utility>

#include "net/http_server.hpp"

namespace kelbo::net {

ServerResponse plainTextError(int status, std::string_view message) {
  ServerResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                      {"X-Content-Type-Options", "nosniff"}};
  // One byte more than the message, for the newline appended after it.
  response.body.reserve(message.size() + 1);
  response.body.append(message).push_back('\n');
  return response;
}

ServerResponse jsonReply(std::string body) {
  ServerResponse response;
  response.headers = {{"Content-Type", "application/json"}};
  response.body = std::move(body);
  return response;
}

}  // namespace kelbo::net

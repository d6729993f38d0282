#include "dispatcher/broadcast_client.hpp"

#include <string>

#include "base/text.hpp"
#include "net/http_client.hpp"
#include "net/relay_registration.hpp"
#include "platform/console.hpp"
#include "wire/messages.hpp"

namespace kelbo::dispatcher {

Status sendBroadcast(const BroadcastOptions& options) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = concat("http://127.0.0.1:", options.dispatcher_port, "/broadcast");
  request.headers = {{"Content-Type", "application/json"}};
  request.body = wire::encodeBroadcastRequest(options.event, options.message);
  const Result<net::HttpResponse> response = net::defaultHttpClient().send(request);
  if (!response) return wrapError("posting to dispatcher", response.error());
  const std::string_view body = trimSpace(response->body);
  if (response->status >= 300) {
    return Error(concat("dispatcher returned HTTP ", std::int64_t{response->status}, ": ", body));
  }
  platform::writeStdout(std::string(body) + "\n");
  return success();
}

}  // namespace kelbo::dispatcher

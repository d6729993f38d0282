#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/output_sink.hpp"

namespace kelbo::net {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method;  // "GET", "POST", "DELETE", ...
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
};

struct HttpResponse {
  int status = 0;
  std::string body;                   // the whole body of the final reply
  std::vector<HttpHeader> headers{};  // the final reply's header fields, in the order received

  // The value of the first field named `name` (any case), or nullopt.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// Bound for the calls that the product leaves without a time-out of their own (relay
// registration, slot-free notification, broadcast command, Forgejo calls of the CI tools).
inline constexpr std::chrono::seconds kGenerousTimeout{60};

// One outgoing HTTP/1.1 exchange per send(); safe to share between threads.
// Redirects: at most 10; 301/302/303 repeat as GET without body, 307/308 repeat as they were.
// Authorization and cookie headers are dropped at the first hop to another scheme, host or port.
// HTTPS trusts the system store, or the CA file named by SSL_CERT_FILE when that is set.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Any reply, whatever its status, is a success. A transport failure reads
  // `Post "http://127.0.0.1:19999/wakeup": connection refused` (method, URL, cause).
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;

  // send(), but a 2xx final reply's body goes to `sink` as it arrives and the response's body
  // stays empty; any other reply keeps its first kKeptErrorBody bytes, for the error message.
  // A sink error stops the exchange and comes back unchanged, after what was already written.
  // The default sends the whole reply first; stand-ins in tests need nothing more.
  virtual Result<HttpResponse> stream(const HttpRequest& request, platform::OutputSink& sink);
};

// How much of a refused reply's body stream() keeps.
inline constexpr std::size_t kKeptErrorBody = std::size_t{64} * 1024;

// A client whose every exchange (connect, send, read the whole reply, redirects included)
// ends by `timeout`; zero or less means no bound. The time-out error reads
// `Post "<url>": timeout after 5s`.
std::shared_ptr<HttpClient> makeHttpClient(std::chrono::milliseconds timeout);

}  // namespace kelbo::net

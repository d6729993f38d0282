/*
 * Sends HTTP requests through curl and follows redirects in its own loop. Each hop is one
 * performOnce call, and nextHop derives the following request from the last hop and its reply
 * until a reply is final, an error occurs or the redirect limit is hit. Both send() and stream()
 * go through exchange(), which holds one deadline for all hops and puts method and URL in front of
 * each error. For stream(), a recording wrapper around the sink lets the sink's own error win over
 * the one curl reports.
 */
#include "net/http_client.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "base/text.hpp"
#include "net/curl_exchange.hpp"
#include "net/curl_library.hpp"
#include "net/detail/duration_text.hpp"
#include "net/url_host.hpp"

namespace kelbo::net {
namespace {

// Counts hops after the first request, so one exchange makes at most 11 requests.
constexpr int kMaxRedirects = 10;

// "POST" reads "Post" in error texts, "GET" "Get", "DELETE" "Delete"; other methods as given.
std::string methodInErrors(std::string_view method) {
  if (method.empty() || method == "GET") return "Get";
  if (method == "POST") return "Post";
  if (method == "DELETE") return "Delete";
  return std::string(method);
}

// The method is the caller's while the URL is the failing hop's: a POST that a 303 turned into a
// GET still reads "Post", followed by the redirect's URL.
Error exchangeError(const HttpRequest& original, const std::string& url, const Error& cause) {
  return Error(methodInErrors(original.method) + " \"" + url + "\": " + cause.message());
}

bool isFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Only the header's own name is lowered before comparing, so `names` must be given in lower case.
void removeHeaders(std::vector<HttpHeader>& headers,
                   std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const HttpHeader& header) {
    const std::string name = toLowerAscii(header.name);
    return std::find(names.begin(), names.end(), name) != names.end();
  });
}

// Credentials go along only to the scheme, host and port they were first sent to: a hop to
// plain HTTP or to another port could hand them to someone else.
bool keepsCredentials(const std::string& from_url, const std::string& to_url) {
  // An origin that cannot be parsed counts as different, so credentials are dropped in that case
  // too.
  const auto from = parseUrlOrigin(from_url);
  const auto to = parseUrlOrigin(to_url);
  return from && to && *from == *to;
}

// Starts from the previous hop, not from the caller's request: credentials removed at one hop stay
// removed even if a later redirect leads back to the first host.
HttpRequest nextHop(const HttpRequest& previous, int status, std::string target) {
  HttpRequest next = previous;
  next.url = std::move(target);
  // A PUT answered 303 becomes a GET, while HEAD stays HEAD. The headers describing the body must
  // go with it. 307 and 308 skip this branch and repeat method and body.
  if (status == 301 || status == 302 || status == 303) {
    if (next.method != "GET" && next.method != "HEAD") next.method = "GET";
    next.body.clear();
    removeHeaders(next.headers, {"content-type", "content-length"});
  }
  if (!keepsCredentials(previous.url, next.url)) {
    removeHeaders(next.headers, {"authorization", "www-authenticate", "cookie", "cookie2"});
  }
  return next;
}

// Passes bytes on to another sink and remembers its first refusal, which the exchange
// reports in place of curl's own write error.
class RecordingSink final : public platform::OutputSink {
 public:
  explicit RecordingSink(platform::OutputSink& target) : target_(target) {}

  Status write(std::string_view bytes) override {
    Status written = target_.write(bytes);
    if (!written && !failure_) failure_ = written.error();
    return written;
  }

  std::optional<Error> takeFailure() { return std::exchange(failure_, std::nullopt); }

 private:
  platform::OutputSink& target_;
  std::optional<Error> failure_;
};

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  Result<HttpResponse> send(const HttpRequest& request) override {
    return exchange(request, nullptr);
  }

  Result<HttpResponse> stream(const HttpRequest& request, platform::OutputSink& sink) override {
    RecordingSink recording(sink);
    auto response = exchange(request, &recording);
    // Checked before the response, because exchange() would hand back the same refusal wrapped as
    // a transport error with method and URL.
    if (auto failure = recording.takeFailure()) return std::move(*failure);
    return response;
  }

 private:
  Result<HttpResponse> exchange(const HttpRequest& request, platform::OutputSink* sink) {
    auto curl = loadCurl();
    if (!curl) return exchangeError(request, request.url, curl.error());
    const bool bounded = timeout_.count() > 0;
    // Shared by all hops: with a time-out of 5 s, a first hop that takes 3 s leaves 2 s for the
    // rest. Not consulted when the client is unbounded.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;

    HttpRequest hop = request;
    for (int redirects = 0;; ++redirects) {
      // The cast drops fractions, so less than 1 ms left counts as timed out. That check also
      // keeps a bounded call from passing on 0, the value an unbounded one passes.
      auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (bounded && remaining.count() <= 0) {
        return exchangeError(request, hop.url,
                             Error("timeout after " + detail::durationText(timeout_)));
      }
      auto reply = performOnce(**curl, hop, bounded ? remaining : std::chrono::milliseconds(0),
                               timeout_, sink);
      if (!reply) return exchangeError(request, hop.url, reply.error());
      // A redirect status without a target to go to is a final reply like any other.
      if (!isFollowedRedirect(reply->status) || !reply->redirect_url) {
        return HttpResponse{reply->status, std::move(reply->body), std::move(reply->headers)};
      }
      // `redirects` is the number already followed: it is 0 at the first reply and 10 at the
      // eleventh, whose target is named in the error but not requested.
      if (redirects == kMaxRedirects) {
        return exchangeError(request, *reply->redirect_url,
                             Error(concat("stopped after ", kMaxRedirects, " redirects")));
      }
      hop = nextHop(hop, reply->status, std::move(*reply->redirect_url));
    }
  }

  std::chrono::milliseconds timeout_;
};

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const auto found = std::ranges::find_if(headers, [name](const HttpHeader& field) {
    return equalsIgnoringAsciiCase(field.name, name);
  });
  if (found == headers.end()) return std::nullopt;
  return found->value;
}

Result<HttpResponse> HttpClient::stream(const HttpRequest& request, platform::OutputSink& sink) {
  KELBO_TRY_ASSIGN(HttpResponse response, send(request));
  // Not an error here: the caller gets the status and a body cut to 64 KiB, and the sink sees
  // nothing.
  if (response.status < 200 || response.status >= 300) {
    if (response.body.size() > kKeptErrorBody) response.body.resize(kKeptErrorBody);
    return response;
  }
  KELBO_TRY(sink.write(response.body));
  response.body.clear();
  return response;
}

std::shared_ptr<HttpClient> makeHttpClient(std::chrono::milliseconds timeout) {
  return std::make_shared<CurlHttpClient>(timeout);
}

}  // namespace kelbo::net

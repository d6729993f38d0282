/*
 * Performs a single HTTP exchange through a table of libcurl functions. performOnce checks the URL
 * and header fields, sets up a fresh handle, and lets curl call takeBody and takeHeader while the
 * transfer runs; both write into the reply that is returned at the end. Redirects are reported and
 * not followed, and transport failures are turned into short messages by describeFailure. Handles
 * and lists are freed through the same table, which must outlive them.
 */
#include "net/curl_exchange.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>

#include "base/text.hpp"
#include "net/detail/duration_text.hpp"

namespace kelbo::net {
namespace {

constexpr const char* kLoopbackHosts = "localhost,127.0.0.1,::1";

struct EasyCleanup {
  const CurlLibrary* curl;
  void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
struct ListCleanup {
  const CurlLibrary* curl;
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

// Where the bytes of a reply's body go as curl hands them over.
struct BodyTarget {
  const CurlLibrary* curl;
  // Needed to ask for the status while the body is still arriving.
  CURL* handle;
  // With a sink set, this holds just the start of an error reply's body.
  std::string* body;
  platform::OutputSink* sink;  // null: the whole body goes into `body`
};

// Usable from within takeBody, because curl has read the status line by the time body bytes
// arrive.
bool isSuccessStatus(const CurlLibrary& curl, CURL* handle) {
  long status = 0;
  curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status < 300;
}

// Returning less than was handed over makes curl stop with a write error.
std::size_t takeBody(char* data, std::size_t size, std::size_t count, void* user) {
  const auto& target = *static_cast<const BodyTarget*>(user);
  const std::size_t length = size * count;
  // Running out of memory becomes a short count, since an exception must not unwind through curl's
  // C code.
  try {
    if (target.sink == nullptr) {
      target.body->append(data, length);
    } else if (isSuccessStatus(*target.curl, target.handle)) {
      if (!target.sink->write(std::string_view(data, length))) return 0;
    } else if (target.body->size() < kKeptErrorBody) {
      target.body->append(data, std::min(length, kKeptErrorBody - target.body->size()));
    }
    return length;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Keeps the header fields of the last response curl reads (an interim 1xx reply's are
// dropped when the next status line comes).
std::size_t takeHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& headers = *static_cast<std::vector<HttpHeader>*>(user);
  const std::size_t length = size * count;
  try {
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A status line opens a new response, so fields gathered from an earlier one go.
    if (line.starts_with("HTTP/")) {
      headers.clear();
      return length;
    }
    const std::size_t colon = line.find(':');
    // The blank line that ends the head has no colon; it is reported as taken, or curl would
    // abort.
    if (colon == std::string_view::npos) return length;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    return length;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Accepts visible ASCII without HTTP's delimiters. The cast matters where char is signed: bytes
// from 0x80 on would turn negative there.
bool isTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 32 || u >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// Refuses header fields that would change the shape of the request (line breaks, bad names).
Status checkHeader(const HttpHeader& header) {
  if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), isTokenChar)) {
    return Error("invalid header field name \"" + header.name + "\"");
  }
  // The explicit length 3 keeps the NUL in the set; read as a C string the literal would end
  // before it.
  if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return Error("invalid header field value for \"" + header.name + "\"");
  }
  return success();
}

Result<HeaderList> buildHeaders(const CurlLibrary& curl, const HttpRequest& request,
                                bool sends_body) {
  HeaderList list(nullptr, ListCleanup{&curl});
  const auto add = [&](const std::string& line) {
    curl_slist* grown = curl.slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    // Appending to a non-empty list returns the same head pointer. Without release(), reset()
    // would free the very list it is about to hold. On failure the old list is still owned and
    // gets freed normally.
    static_cast<void>(list.release());
    list.reset(grown);
    return true;
  };
  bool has_content_type = false;
  for (const HttpHeader& header : request.headers) {
    if (Status valid = checkHeader(header); !valid) return valid.error();
    has_content_type = has_content_type || equalsIgnoringAsciiCase(header.name, "Content-Type");
    // "Name;" is curl's way of sending a header with an empty value.
    const std::string line =
        header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!add(line)) return Error("out of memory");
  }
  // curl would add a form Content-Type to bodies and wait for "100 Continue" on large ones.
  if (sends_body && !has_content_type && !add("Content-Type:")) return Error("out of memory");
  // A name with a colon and nothing after it tells curl to leave out a header it would add by
  // itself.
  if (!add("Expect:")) return Error("out of memory");
  return list;
}

std::string noProxyList() {
  std::string hosts = kLoopbackHosts;
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
      // "*" (no proxy at all) only counts as the whole list.
      return std::string_view(value) == "*" ? std::string("*") : std::string(value) + "," + hosts;
    }
  }
  return hosts;
}

long osErrno(const CurlLibrary& curl, CURL* handle) {
  long number = 0;
  curl.easy_getinfo(handle, CURLINFO_OS_ERRNO, &number);
  return number;
}

// Gives common failures a fixed wording and falls back to curl's own message, or to its generic
// text for the code if the error buffer is empty. The handle must still be alive, as connect, send
// and receive errors are told apart by the system's error number.
std::string describeFailure(const CurlLibrary& curl, CURL* handle, CURLcode code,
                            const char* message, std::chrono::milliseconds timeout) {
  std::string text = *message != '\0' ? std::string(message) : curl.easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "timeout after " + detail::durationText(timeout);
    case CURLE_COULDNT_RESOLVE_HOST:
      return "no such host";
    case CURLE_COULDNT_CONNECT:
      switch (osErrno(curl, handle)) {
        case ECONNREFUSED:
          return "connection refused";
        case ENETUNREACH:
          return "network is unreachable";
        case EHOSTUNREACH:
          return "no route to host";
        default:
          return text;
      }
    case CURLE_GOT_NOTHING:
      return "EOF";
    case CURLE_PARTIAL_FILE:
      return "unexpected EOF";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      switch (osErrno(curl, handle)) {
        case ECONNRESET:
          return "connection reset by peer";
        case EPIPE:
          return "broken pipe";
        default:
          return text;
      }
    default:
      return text;
  }
}

// Chooses how curl sends the method: its own GET/HEAD/POST paths where they fit, a custom
// verb otherwise, so any token goes out exactly as given.
void setMethodAndBody(const CurlLibrary& curl, CURL* handle, const HttpRequest& request,
                      bool sends_body) {
  if (sends_body) {
    // The size is given explicitly so that a body may contain NUL bytes. Curl does not copy the
    // data, so the request must stay alive until the transfer ends.
    curl.easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl.easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
  }
  if (request.method == "GET" && !sends_body) {
    curl.easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD" && !sends_body) {
    curl.easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (request.method != "POST") {
    curl.easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

bool sendsBody(const HttpRequest& request) {
  // An empty body still goes out as "Content-Length: 0" for the methods that expect one.
  return !request.body.empty() || request.method == "POST" || request.method == "PUT" ||
         request.method == "PATCH";
}

}  // namespace

// Accepts http and https in either case. The search for "://" comes first because curl may
// otherwise guess a scheme: "mailto:x" is refused naming "mailto", and "example" naming an empty
// scheme.
Status checkRequestUrl(const CurlLibrary& curl, const std::string& url) {
  if (url.find('\0') != std::string::npos) return Error("invalid URL: contains a NUL byte");
  if (url.find("://") == std::string::npos) {
    const auto colon = url.find(':');
    const std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
    return Error("unsupported protocol scheme \"" + scheme + "\"");
  }
  const auto cleanup = [&curl](CURLU* handle) { curl.url_cleanup(handle); };
  std::unique_ptr<CURLU, decltype(cleanup)> handle(curl.url(), cleanup);
  if (!handle) return Error("out of memory");
  const CURLUcode parsed =
      curl.url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (parsed != CURLUE_OK) return Error(std::string("invalid URL: ") + curl.url_strerror(parsed));
  char* scheme = nullptr;
  if (curl.url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
    return Error("unsupported protocol scheme \"\"");
  }
  std::string name(scheme);
  // The string was allocated by curl and must go back through its own free; the copy in name
  // serves from here on.
  curl.free(scheme);
  if (!equalsIgnoringAsciiCase(name, "http") && !equalsIgnoringAsciiCase(name, "https")) {
    return Error("unsupported protocol scheme \"" + name + "\"");
  }
  return success();
}

// The timeout bounds this one exchange, while overall_timeout serves just the wording of a timeout
// error. A sink gets the body of 2xx replies; without one the whole body lands in the reply.
Result<CurlReply> performOnce(const CurlLibrary& curl, const HttpRequest& request,
                              std::chrono::milliseconds timeout,
                              std::chrono::milliseconds overall_timeout,
                              platform::OutputSink* sink) {
  if (Status valid = checkRequestUrl(curl, request.url); !valid) return valid.error();
  const bool sends_body = sendsBody(request);
  // Curl keeps a pointer to this list and does not copy it. Declared before the handle, it is
  // freed after it.
  auto headers = buildHeaders(curl, request, sends_body);
  if (!headers) return headers.error();

  EasyHandle handle(curl.easy_init(), EasyCleanup{&curl});
  if (!handle) return Error("creating an HTTP handle failed");
  CURL* h = handle.get();
  char message[CURL_ERROR_SIZE] = {};
  CurlReply reply;
  // Points into reply, so reply must stay in place until easy_perform returns.
  BodyTarget body_target{&curl, h, &reply.body, sink};
  const std::string no_proxy = noProxyList();

  curl.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps curl from using signals for timeouts, which would disturb other threads of the process.
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, message);
  curl.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  curl.easy_setopt(h, CURLOPT_USERAGENT, "kelbo");
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers->get());
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &takeBody);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &body_target);
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, &takeHeader);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &reply.headers);
  // Zero or less sets no limit on the transfer's total time.
  if (timeout.count() > 0) {
    curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  }
  if (const char* ca_file = std::getenv("SSL_CERT_FILE"); ca_file != nullptr && *ca_file != '\0') {
    curl.easy_setopt(h, CURLOPT_CAINFO, ca_file);
  }
  setMethodAndBody(curl, h, request, sends_body);

  const CURLcode code = curl.easy_perform(h);
  // An HTTP error status such as 404 is still CURLE_OK and comes back as a reply; just a failed
  // transfer ends here.
  if (code != CURLE_OK) return Error(describeFailure(curl, h, code, message, overall_timeout));

  long status = 0;
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  reply.status = static_cast<int>(status);
  char* location = nullptr;
  if (curl.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    // The handle owns the URL text, so it is copied before the handle is cleaned up. It is null
    // when the reply asks for no redirect.
    reply.redirect_url = std::string(location);
  }
  return reply;
}

}  // namespace kelbo::net

#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "net/curl_library.hpp"
#include "net/http_client.hpp"

namespace kelbo::net {

// The reply to one request, before any redirect is followed.
struct CurlReply {
  int status = 0;
  std::string body;
  std::vector<HttpHeader> headers;
  std::optional<std::string> redirect_url;  // absolute target of a Location header, if any
};

// Sends `request` once, without following redirects, and reads the whole reply within
// `timeout` (none when zero or less). Errors carry only the cause, e.g. "connection refused"
// or "timeout after 5s" (naming `overall_timeout`, the client's bound). With a `sink`, a 2xx
// reply's body goes there as it arrives and any other keeps its first kKeptErrorBody bytes; a
// sink error stops the exchange with curl's write error (the caller knows the sink's own).
Result<CurlReply> performOnce(const CurlLibrary& curl, const HttpRequest& request,
                              std::chrono::milliseconds timeout,
                              std::chrono::milliseconds overall_timeout,
                              platform::OutputSink* sink = nullptr);

// Checks that `url` parses and uses http or https; the error is the cause alone.
Status checkRequestUrl(const CurlLibrary& curl, const std::string& url);

}  // namespace kelbo::net

/*
 * Takes the host or the origin out of an absolute URL with libcurl's URL parser, called through a
 * loaded CurlLibrary. ParsedUrl::parse fills a handle, and the public functions then read the
 * pieces they need from it. A failure at any step ends as nullopt.
 */
#include "net/url_host.hpp"

#include <algorithm>
#include <memory>

#include "base/text.hpp"
#include "net/curl_library.hpp"

namespace kelbo::net {
namespace {

// An absolute URL parsed by the HTTP library; every part is read through `part`.
class ParsedUrl {
 public:
  static std::optional<ParsedUrl> parse(std::string_view url) {
    // url_set reads a C string and would stop at an embedded NUL, judging only the text before it.
    if (url.find('\0') != std::string_view::npos) return std::nullopt;
    auto curl = loadCurl();
    if (!curl) return std::nullopt;
    ParsedUrl parsed(**curl);
    if (!parsed.handle_) return std::nullopt;
    const std::string text(url);
    // The flag admits schemes libcurl cannot transfer; a URL with no scheme still fails, since no
    // default scheme is asked for.
    if (parsed.api_->url_set(parsed.handle_.get(), CURLUPART_URL, text.c_str(),
                             CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
      return std::nullopt;
    }
    return parsed;
  }

  [[nodiscard]] std::optional<std::string> part(CURLUPart which, unsigned int flags = 0) const {
    char* value = nullptr;
    if (api_->url_get(handle_.get(), which, &value, flags) != CURLUE_OK || value == nullptr) {
      return std::nullopt;
    }
    // libcurl allocated the text, so it is copied and then released with libcurl's own free.
    std::string result(value);
    api_->free(value);
    return result;
  }

 private:
  struct Cleanup {
    const CurlLibrary* api;
    void operator()(CURLU* handle) const { api->url_cleanup(handle); }
  };

  explicit ParsedUrl(const CurlLibrary& api) : api_(&api), handle_(api.url(), Cleanup{&api}) {}

  const CurlLibrary* api_;
  std::unique_ptr<CURLU, Cleanup> handle_;
};

}  // namespace

std::optional<std::string> parseUrlHost(std::string_view url) {
  const auto parsed = ParsedUrl::parse(url);
  if (!parsed) return std::nullopt;
  std::optional<std::string> host = parsed->part(CURLUPART_HOST);
  // libcurl keeps the brackets of an IPv6 literal: "[::1]" has 5 characters, and substr(1, 3)
  // leaves "::1".
  if (host && host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  return host;
}

std::optional<UrlOrigin> parseUrlOrigin(std::string_view url) {
  const auto parsed = ParsedUrl::parse(url);
  if (!parsed) return std::nullopt;
  auto scheme = parsed->part(CURLUPART_SCHEME);
  auto host = parsed->part(CURLUPART_HOST);
  auto port = parsed->part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return UrlOrigin{toLowerAscii(*scheme), toLowerAscii(*host), std::move(*port)};
}

}  // namespace kelbo::net
